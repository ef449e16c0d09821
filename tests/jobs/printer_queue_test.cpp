// The printer records and the job store together: a registered print server hears its
// unfinished jobs again, and a job finds its printer by its target.
#include "jobs/job_fixture.h"
#include "jobs/printer_queue.h"
#include "jobs/printers.h"
#include "records/printer.h"

#include <gtest/gtest.h>

namespace dravo::testing {
namespace {

using jobs::JobQueue;

TEST(PrinterQueue, RegistrationHandsAPrintServerItsUnfinishedJobsAgain)
{
    JobServer server;
    jobs::StorePrinterLookup lookup(server.db);
    jobs::JobStore store(server.config, server.db, server.blobs, server.pubSub, *server.tasks,
                         server.outbox, lookup, server.devices);
    jobs::StorePendingJobs pending(store);

    // Stored before the printer is known: they wait.
    std::vector<std::string> ids;
    for (std::string_view status : {"Printing", "Printed", "Downloading", "Ready"}) {
        JobQueue job = server.job("owner1", status);
        job.href = "/blob/pdf-" + std::string(status);
        job.target = "ps1";
        store.storeJob(job);
        ids.push_back(*job.id);
    }
    const std::size_t before = server.published().size();

    jobs::PrinterEntry entry;
    entry.device = "Zebra in hall 2";
    entry.description = "hall 2";
    entry.deviceType = std::string(records::device_type::PrintServer);
    jobs::RegisterPrinters(server.db, pending, {{"ps1", entry}}, "owner1");

    // "Printing" and "Downloading" go out again on the printer's channel, as "Queued".
    std::vector<std::string> heard;
    const auto published = server.published();
    for (std::size_t i = before; i < published.size(); ++i)
        if (published[i].first == "ps1")
            heard.push_back(published[i].second.at("id").text());
    EXPECT_EQ(heard, (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(server.get(ids[0])->status, "Queued");
    EXPECT_EQ(server.get(ids[1])->status, "Printed");
    EXPECT_EQ(server.get(ids[3])->status, "Ready");

    ASSERT_TRUE(lookup.findPrinter("ps1"));
    EXPECT_EQ(lookup.findPrinter("ps1")->deviceType, "printserver");
    EXPECT_FALSE(lookup.findPrinter("gone"));
}

// A print server may take a job from its restart list and report it while its registration is
// still at work: the registration must not queue that job again from what it read before.
TEST(PrinterQueue, ARequeueLeavesAJobThatMovedOnOrWentAway)
{
    JobServer server;
    jobs::StorePrinterLookup lookup(server.db);
    jobs::JobStore store(server.config, server.db, server.blobs, server.pubSub, *server.tasks,
                         server.outbox, lookup, server.devices);
    jobs::StorePendingJobs pending(store);

    JobQueue printed = server.job("owner1", "Printing");
    printed.target = "ps1";
    store.storeJob(printed);
    JobQueue waiting = server.job("owner1", "Downloading");
    waiting.target = "ps1";
    store.storeJob(waiting);
    ASSERT_EQ(pending.jobsFor("ps1").size(), 2u);

    printed.status = "Printed";
    store.storeJob(printed);
    const std::size_t before = server.published().size();
    pending.requeue(*printed.id);
    pending.requeue(*waiting.id);
    EXPECT_NO_THROW(pending.requeue("no-such-job"));

    EXPECT_EQ(server.get(*printed.id)->status, "Printed");
    EXPECT_EQ(server.get(*waiting.id)->status, "Queued");
    EXPECT_EQ(server.published().size(), before + 1); // the waiting job's owner hears of it
}

} // namespace
} // namespace dravo::testing
