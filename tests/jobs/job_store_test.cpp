/*
 * Tests storing a job together with everything that follows from it. storeJob writes the row,
 * announces the job to its owner and then acts on the status: "New" asks for production, "Queued"
 * goes to the target printer, "Queued ESL" to the shelf-label device. Delivery can change the job
 * again, so the tests compare the caller's object, the stored row and the order of published
 * messages separately. Printers, devices, blobs and mail are supplied by JobServer and FakeDevice.
 * The last tests cover filling in a preview and handing jobs to another owner.
 */
#include "base/error.h"
#include "base/text.h"
#include "job_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::jobs::JobQueue;
using dravo::testing::FakeDevice;
using dravo::testing::JobServer;

namespace {

// Keeps order and repeats, so a test can check who was told first and who was told twice.
std::vector<std::string> channelsOf(const std::vector<std::pair<std::string, base::Json>>& msgs)
{
    std::vector<std::string> out;
    for (const auto& [channel, msg] : msgs)
        out.push_back(channel);
    return out;
}

// Keeps one entry per message. A job announced on two channels therefore shows its status twice.
std::vector<std::string> statusesOf(const std::vector<std::pair<std::string, base::Json>>& msgs)
{
    std::vector<std::string> out;
    for (const auto& [channel, msg] : msgs)
        out.push_back(msg.at("status").text());
    return out;
}

TEST(JobStore, NewJobIsWrittenQueuedForProductionAndAnnouncedToItsOwner)
{
    JobServer server;
    JobQueue job = server.job("owner1", "New");
    // A fixed time with 120 microseconds makes the exact message text below predictable, ending in
    // ".000120". The job is announced from the caller's object, which still has the fraction.
    job.timestamp = base::DateTime::fromParts(2024, 5, 17, 9, 30, 5, 120);
    server.store->storeJob(job);

    ASSERT_TRUE(server.get(*job.id));
    EXPECT_EQ(server.get(*job.id)->status, "New");
    // Status "New" is what puts the id on the production queue.
    EXPECT_EQ(server.producedTasks(), std::vector<std::string>{*job.id});

    auto published = server.published();
    ASSERT_EQ(published.size(), 1u);
    // The same digest that the channel name test expects for "owner1", so the owner's id never
    // appears as the channel.
    EXPECT_EQ(published[0].first, "c6c2b1b56bc0b23d2d84fbc446a115e4");
    // Compared as text, which also fixes the order of the members. Unset fields are sent as null
    // and not left out.
    EXPECT_EQ(base::toJson(published[0].second),
              R"({"op": "JobUpdate", "id": ")" + *job.id +
                  R"(", "description": "Shelf labels", "timestamp": "2024-05-17 09:30:05.000120", )"
                  R"("status": "New", "href": null, "size": 0, "preview": null, "target": null})");
}

TEST(JobStore, MessageOfAStoredJobHasWholeSecondsAndThePreviewAddress)
{
    JobServer server;
    JobQueue job = server.job("owner1", "Ready");
    job.href = "/blob/pdf-1";
    job.size = 3;
    job.preview = "data:image/png;base64,AAAA";
    job.target = "";
    server.store->storeJob(job);
    // Reading the job back drops the fraction of a second, which is why the expected time below is
    // the one in whole seconds.
    JobQueue back = *server.get(*job.id);
    back.description.reset();
    server.store->storeJob(back);

    auto published = server.published();
    ASSERT_EQ(published.size(), 2u);
    // The message carries an address for the preview in place of the image data, which keeps it
    // small. A reset description becomes null, while the target set to empty text is sent as it
    // is.
    EXPECT_EQ(base::toJson(published[1].second),
              R"({"op": "JobUpdate", "id": ")" + *job.id +
                  R"(", "description": null, "timestamp": ")" + job.timestamp->toSecondsText() +
                  R"(", "status": "Ready", "href": "/blob/pdf-1", "size": 3, "preview": )"
                  R"("/imgpreview?jobId=)" +
                  *job.id + R"(", "target": ""})");
    EXPECT_TRUE(server.producedTasks().empty());
}

TEST(JobStore, GroupJobReachesTheGroupAndEachMembershipInOrder)
{
    JobServer server;
    // The user ann is entered twice on purpose, to show that memberships are walked one by one
    // without removing repeats.
    for (const char* user : {"ann", "bob", "ann"}) {
        records::GroupMember m = records::GroupMember::make("group7", user, "ann");
        store::put(server.db, m);
    }
    // A member of another group, who must not hear of the job.
    records::GroupMember other = records::GroupMember::make("group8", "carl", "carl");
    store::put(server.db, other);

    JobQueue job = server.job("group7", "Printed");
    server.store->storeJob(job);
    auto published = server.published();
    // First the group's own channel, then ann, bob and ann again in the order they were stored;
    // the second and fourth names are equal.
    EXPECT_EQ(channelsOf(published),
              (std::vector<std::string>{
                  "814cd716e3e93940e7d58de871781538", "61cc39f57f0da0b9cf64e0d7e3daf185",
                  "cd3e7e511d4e28c7efee177acb518b67", "61cc39f57f0da0b9cf64e0d7e3daf185"}));
    for (const auto& [channel, msg] : published)
        EXPECT_EQ(msg, published[0].second);
}

TEST(JobStore, JobWithoutOwnerIsStoredAndAnnouncedToNobody)
{
    JobServer server;
    JobQueue job = server.job("", "Ready");
    // No owner means no channel to announce on, but the row must still be written.
    job.owner.reset();
    server.store->storeJob(job);
    EXPECT_TRUE(server.get(*job.id));
    EXPECT_TRUE(server.published().empty());
}

TEST(JobStore, QueuedJobGoesToItsPrintServerOrWaits)
{
    JobServer server;
    server.printers.printers["ps1"] = {"printserver", std::nullopt};
    server.printers.printers["odd"] = {"plotter", std::nullopt};
    server.printers.printers["untyped"] = {std::nullopt, std::nullopt};
    // A device is installed so that the check for no deliveries at the end means something: these
    // jobs must not fall back to it.
    auto device = std::make_shared<FakeDevice>();
    server.devices.setPrinter(device);

    JobQueue toServer = server.job("owner1", "Queued");
    toServer.href = "/blob/pdf-1";
    toServer.target = "ps1";
    server.store->storeJob(toServer);
    auto published = server.published();
    ASSERT_EQ(published.size(), 2u);
    // Unlike an owner's channel, this one is not hashed. The owner is told first, then the print
    // server gets the same message.
    EXPECT_EQ(published[1].first, "ps1"); // the printer id itself
    EXPECT_EQ(published[1].second, published[0].second);
    EXPECT_EQ(published[1].second.at("status"), base::Json("Queued"));

    // No target, no such printer, a kind that takes no jobs: written, announced, and waiting.
    for (std::optional<std::string> target :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("gone"), std::optional<std::string>("odd"),
          std::optional<std::string>("untyped")}) {
        JobQueue job = server.job("owner1", "Queued");
        job.href = "/blob/pdf-1";
        job.target = target;
        server.store->storeJob(job);
        EXPECT_EQ(server.get(*job.id)->status, "Queued") << target.value_or("null");
    }
    // Two messages for the print server job and one each for the five waiting ones, whose owners
    // are told although nothing is delivered.
    EXPECT_EQ(server.published().size(), 7u);
    EXPECT_TRUE(device->delivered.empty());
    EXPECT_TRUE(server.producedTasks().empty());
}

TEST(JobStore, LocalPrinterPrintsOnTheStoringThreadAndItsReportsNest)
{
    JobServer server;
    server.printers.printers["lp1"] = {"localprinter", std::nullopt};
    JobQueue job = server.job("owner1", "Queued");
    job.href = "/blob/pdf-1";
    job.target = "lp1";

    // Without a local printer device the job is written and announced only.
    server.store->storeJob(job);
    EXPECT_EQ(server.published().size(), 1u);

    auto device = std::make_shared<FakeDevice>();
    // Runs inside the outer storeJob call, on the same thread. Storing must therefore allow itself
    // to be entered again at this point; a plain lock held during delivery would block here.
    device->onDeliver = [&](const JobQueue& queued) {
        // The device reports as it prints, storing the job again before delivery returns.
        ASSERT_TRUE(jobs::changeJobStatus(*server.store, *queued.id, "Printing"));
        ASSERT_TRUE(jobs::changeJobStatus(*server.store, *queued.id, "Printed"));
    };
    server.devices.setPrinter(device);
    // Storing the same job a second time updates its row and triggers delivery again, now that a
    // device is present.
    server.store->storeJob(job);

    ASSERT_EQ(device->delivered.size(), 1u);
    // The device got the job as it was when queued, not as its own reports changed it.
    EXPECT_EQ(device->delivered[0].status, "Queued");
    EXPECT_EQ(device->delivered[0].href, "/blob/pdf-1");
    EXPECT_EQ(device->threads[0], std::this_thread::get_id());
    // The outer store wrote before delivering and never again.
    EXPECT_EQ(server.get(*job.id)->status, "Printed");
    // The nested reports changed the row but not the caller's object. Storing this stale object
    // again would set the job back to "Queued", so read the row first.
    EXPECT_EQ(job.status, "Queued");
    // The first "Queued" is from the store without a device, the second from the one with it. The
    // nested reports follow because the outer store announces before it delivers.
    EXPECT_EQ(statusesOf(server.published()),
              (std::vector<std::string>{"Queued", "Queued", "Printing", "Printed"}));
}

TEST(JobStore, EmailPrinterGetsTheMailAndTheJobIsPrinted)
{
    JobServer server;
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    // Control bytes and 0xff are not valid text, so the PDF arrives intact only if it is handled
    // as bytes all the way through the mail.
    const std::string pdf = "%PDF-1.4\n\x01\x02\xff label";
    JobQueue job = server.job("owner1", "Queued");
    job.storage = server.blob("pdf-1", pdf);
    job.href = "/blob/pdf-1";
    job.target = "ep1";
    server.store->storeJob(job);

    // Here storeJob itself marks the job as printed, so the caller's object changes too, in
    // contrast to the local printer above.
    EXPECT_EQ(job.status, "Printed");
    EXPECT_EQ(server.get(*job.id)->status, "Printed");
    EXPECT_EQ(statusesOf(server.published()), (std::vector<std::string>{"Queued", "Printed"}));

    // The first part is the plain text, the second the attached PDF. Both are base64 encoded and
    // must be decoded before comparing.
    auto mails = server.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    const base::Json& mail = mails[0];
    EXPECT_EQ(mail.at("from"), base::Json("labels@example.com"));
    EXPECT_EQ(mail.at("rcpt"), base::parseJson(R"(["printer@example.com"])"));
    EXPECT_EQ(mail.at("headers").at("Subject"), base::Json("QLX Kelvora"));
    const base::Json& parts = mail.at("parts");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(base::base64Decode(parts[0].at("content").text()),
              "This email contains a PDF to be printed.");
    EXPECT_EQ(parts[1].at("filename"), base::Json("label.pdf"));
    EXPECT_EQ(base::base64Decode(parts[1].at("content").text()), pdf);
}

TEST(JobStore, EmailPrinterJobStaysQueuedWhileItsMailCannotBeSent)
{
    // No mail server on the port: the job waits instead of being reported as printed.
    base::Json extra = base::Json::object();
    // Starts from the complete mail section and changes just the port, so that the failure comes
    // from the connection and not from a missing setting.
    extra["email"] = dravo::testing::jobConfig(0).at("email");
    extra["email"]["smtpPort"] = dravo::testing::freeLoopbackPort();
    JobServer server(extra);
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    JobQueue job = server.job("owner1", "Queued");
    job.href = "/blob/" + server.blob("pdf-1", "%PDF label");
    job.target = "ep1";
    server.store->storeJob(job);

    // An unreachable mail server does not make storeJob throw. The job keeps "Queued" in the
    // object and in the row, and no second message goes out.
    EXPECT_EQ(job.status, "Queued");
    EXPECT_EQ(server.get(*job.id)->status, "Queued");
    EXPECT_EQ(statusesOf(server.published()), (std::vector<std::string>{"Queued"}));
}

TEST(JobStore, EmailPrinterWithoutPdfFailsAndSendsNothing)
{
    JobServer server;
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    // A lost blob, and a data job queued before it was produced.
    for (std::optional<std::string> href :
         {std::optional<std::string>("/blob/missing"), std::optional<std::string>(),
          std::optional<std::string>("pdf")}) {
        JobQueue job = server.job("owner1", "Queued");
        job.href = href;
        job.target = "ep1";
        // The exception comes after the job was written and announced, so callers must expect a
        // stored "Queued" row even when storeJob throws.
        EXPECT_THROW(server.store->storeJob(job), base::Error) << href.value_or("null");
        EXPECT_EQ(job.status, "Queued");
        EXPECT_EQ(server.get(*job.id)->status, "Queued");
    }
    EXPECT_EQ(statusesOf(server.published()),
              (std::vector<std::string>{"Queued", "Queued", "Queued"}));

    // The next good job is the first mail the sink sees.
    JobQueue good = server.job("owner1", "Queued");
    // The PDF is found through the blob name in href; storage is not set in this test.
    good.href = "/blob/" + server.blob("pdf-2", "%PDF good");
    good.target = "ep1";
    server.store->storeJob(good);
    auto mails = server.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    // Finding this content in the first mail proves that the three failed jobs sent none before
    // it.
    EXPECT_EQ(base::base64Decode(mails[0].at("parts")[1].at("content").text()), "%PDF good");
}

TEST(JobStore, ShelfLabelJobIsAnnouncedOnItsTargetAndWakesTheDevice)
{
    JobServer server;
    JobQueue job = server.job("owner1", "Queued ESL");
    job.target = "store-12";
    // No shelf-label device is set yet, so the announcement is all that happens. The target is
    // used directly as the channel and needs no registered printer.
    server.store->storeJob(job);
    auto published = server.published();
    ASSERT_EQ(channelsOf(published),
              (std::vector<std::string>{server.channel("owner1"), "store-12"}));

    auto device = std::make_shared<FakeDevice>();
    server.devices.setShelfLabels(device);
    server.store->storeJob(job);
    // With a device present the job is both announced on the target and handed to the device, so
    // the message count grows by two again, from 2 to 4.
    EXPECT_EQ(device->delivered.size(), 1u);
    EXPECT_EQ(server.published().size(), 4u);

    // A shelf-label job without a target has nowhere to go.
    JobQueue lost = server.job("owner1", "Queued ESL");
    server.store->storeJob(lost);
    EXPECT_EQ(device->delivered.size(), 1u);
    // Just the owner's message is added, and the device is not woken.
    EXPECT_EQ(server.published().size(), 5u);
}

TEST(JobStore, PreviewIsFilledInSilentlyOverTheJobAsItStands)
{
    JobServer server;
    JobQueue job = server.job("owner1", "Ready");
    server.store->storeJob(job);
    // Changes the row behind the local object, which still says "Ready" and has no target. The
    // printer ps9 is not registered, so the job simply waits as "Queued".
    jobs::changeJobStatus(*server.store, *job.id, "Queued", {.target = "ps9"});

    // Works from the id and the current row. Had it written back an older copy, the status and
    // target set just before would be lost.
    EXPECT_TRUE(server.store->fillPreview(*job.id, "data:image/png;base64,AAAA"));
    JobQueue back = *server.get(*job.id);
    EXPECT_EQ(back.preview, "data:image/png;base64,AAAA");
    EXPECT_EQ(back.status, "Queued");
    EXPECT_EQ(back.target, "ps9");
    // A preview that is already there is kept, so of two results for one job the first stays. An
    // unknown id is refused the same way.
    EXPECT_FALSE(server.store->fillPreview(*job.id, "data:image/png;base64,BBBB"));
    EXPECT_FALSE(server.store->fillPreview("no-such-job", "data:image/png;base64,BBBB"));
    EXPECT_EQ(server.get(*job.id)->preview, "data:image/png;base64,AAAA");
    // One message from the store and one from the status change; filling in the preview adds none.
    EXPECT_EQ(server.published().size(), 2u);
}

TEST(JobStore, TemporaryIdentityHandsOverItsJobsButNotDeletedOnes)
{
    JobServer server;
    JobQueue kept = server.job("T-visitor", "Ready");
    JobQueue deleted = server.job("T-visitor", "Deleted");
    JobQueue other = server.job("someone", "Ready");
    for (JobQueue* j : {&kept, &deleted, &other})
        server.store->storeJob(*j);

    // Jobs move by owner and status: the deleted one stays with the temporary identity and the one
    // of somebody else is not touched.
    server.store->changeJobOwner("T-visitor", "owner1");
    EXPECT_EQ(server.get(*kept.id)->owner, "owner1");
    EXPECT_EQ(server.get(*deleted.id)->owner, "T-visitor");
    EXPECT_EQ(server.get(*other.id)->owner, "someone");
    auto published = server.published();
    // Three messages come from storing the jobs, so index 3 is the handover. It goes to the new
    // owner's channel, and the deleted job causes none.
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[3].first, server.channel("owner1"));
    EXPECT_EQ(published[3].second.at("id"), base::Json(*kept.id));
}

} // namespace
