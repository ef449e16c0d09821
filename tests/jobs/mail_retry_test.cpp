#include "base/error.h"
#include "base/text.h"
#include "job_fixture.h"
#include "jobs/mail_retry.h"
#include "jobs/retry_passes.h"
#include "support/eventually.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::jobs::JobQueue;
using dravo::testing::JobServer;
using dravo::testing::SmtpSink;

namespace {

/// A job server whose mail server is not there until a test brings it up on its port.
base::Json mailServerDown(int port)
{
    base::Json extra = base::Json::object();
    extra["email"] = dravo::testing::jobConfig(port).at("email");
    return extra;
}

/// A mail retry with passes on a pool of its own, stopped before the retry goes.
struct Retry : dravo::testing::PooledRetry<jobs::MailRetry> {
    Retry(JobServer& server, jobs::MailRetry::Pauses pauses)
        : PooledRetry([&](web::Executor executor) {
              return jobs::MailRetry(*server.store, server.loop, std::move(executor), pauses);
          })
    {
    }
};

JobQueue queuedFor(JobServer& server, const std::string& printer, const std::string& pdf)
{
    JobQueue job = server.job("owner1", "Queued");
    job.href = "/blob/" + server.blob("pdf-" + printer + pdf, pdf);
    job.target = printer;
    return job;
}

/// The PDFs of the mails `sink` has, once `count` are there or a minute has passed.
std::vector<std::string> mailedPdfs(const SmtpSink& sink, std::size_t count)
{
    dravo::testing::eventually([&] { return sink.mails().size() >= count; });
    std::vector<std::string> pdfs;
    for (const base::Json& mail : sink.mails())
        pdfs.push_back(base::base64Decode(mail.at("parts")[1].at("content").text()));
    return pdfs;
}

std::string statusOnceSettled(JobServer& server, const std::string& id)
{
    dravo::testing::eventually([&] { return server.get(id)->status != "Queued"; });
    return server.get(id)->status.value_or("");
}

TEST(MailRetry, JobsWaitForTheMailServerAndAreMailedOnceWhenItTakesThem)
{
    const int port = dravo::testing::freeLoopbackPort();
    JobServer server(mailServerDown(port));
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    server.printers.printers["ps1"] = {"printserver", std::nullopt};
    Retry retry(server, {.first = 20ms, .longest = 80ms});

    // Stored while the mail server is down: one stays for its printer, one is deleted and one
    // given to a print server before the mail server comes back.
    JobQueue waiting = queuedFor(server, "ep1", "%PDF waiting");
    JobQueue deleted = queuedFor(server, "ep1", "%PDF deleted");
    JobQueue moved = queuedFor(server, "ep1", "%PDF moved");
    for (JobQueue* job : {&waiting, &deleted, &moved}) {
        server.store->storeJob(*job);
        EXPECT_EQ(job->status, "Queued");
    }
    deleted.status = "Deleted";
    server.store->storeJob(deleted);
    moved.target = "ps1";
    server.store->storeJob(moved);
    std::this_thread::sleep_for(200ms); // a few passes fail meanwhile
    EXPECT_EQ(server.get(*waiting.id)->status, "Queued");

    SmtpSink sink({}, port);
    EXPECT_EQ(statusOnceSettled(server, *waiting.id), "Printed");
    EXPECT_EQ(mailedPdfs(sink, 1), std::vector<std::string>{"%PDF waiting"});
    EXPECT_EQ(sink.mails()[0].at("rcpt"), base::parseJson(R"(["printer@example.com"])"));

    // A printed job is not mailed again, by a later pass nor by being stored once more.
    retry.retry.start();
    JobQueue printed = *server.get(*waiting.id);
    server.store->storeJob(printed);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink.mails().size(), 1u);
    EXPECT_EQ(server.get(*deleted.id)->status, "Deleted");
    EXPECT_EQ(server.get(*moved.id)->status, "Queued");
}

TEST(MailRetry, StartMailsAtOnceWhatAStopLeftQueued)
{
    JobServer server;
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    // Written as "Queued" by a run that stopped before it mailed them; the local printer's job
    // is not the retry's to deliver.
    server.printers.printers["lp1"] = {"localprinter", std::nullopt};
    JobQueue left = queuedFor(server, "ep1", "%PDF left");
    JobQueue local = queuedFor(server, "lp1", "%PDF local");
    store::put(server.db, left);
    store::put(server.db, local);
    auto device = std::make_shared<dravo::testing::FakeDevice>();
    server.devices.setPrinter(device);

    Retry retry(server, {}); // a minute's pause: only the start can mail in time
    retry.retry.start();
    EXPECT_EQ(statusOnceSettled(server, *left.id), "Printed");
    EXPECT_EQ(mailedPdfs(server.sink, 1), std::vector<std::string>{"%PDF left"});
    retry.pool.stop();
    EXPECT_TRUE(device->delivered.empty());
    EXPECT_EQ(server.get(*local.id)->status, "Queued");
}

// A pass that fails as a whole (the database could not be read, say) is followed by another.
TEST(RetryPasses, APassThatFailsIsTriedAgainAfterThePause)
{
    JobServer server;
    std::atomic<int> passes = 0;
    dravo::testing::PooledRetry<jobs::RetryPasses> retry([&](web::Executor executor) {
        return jobs::RetryPasses(
            server.loop, std::move(executor), {.first = 20ms, .longest = 20ms},
            [&] {
                if (++passes == 1)
                    throw base::Error("database is locked");
                return true;
            },
            "take up the work");
    });
    retry.retry.start();
    dravo::testing::eventually([&] { return passes >= 2; });
    EXPECT_EQ(passes, 2);
    // One that left nothing waiting asks for no further pass.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes, 2);
}

} // namespace
