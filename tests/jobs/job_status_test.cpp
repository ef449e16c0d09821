/*
 * Tests changeJobStatus, which loads a job by id or takes a given record, applies a status with
 * optional results, and stores it again. Each test runs against its own JobServer and looks at
 * three places: the returned record, the stored row and the messages published on the way. The
 * message counts matter as much as the fields, since storing a job also announces it and may
 * deliver it to a printer. "Purged" takes a path of its own, in which the blobs and the row are
 * removed.
 */
#include "job_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::jobs::changeJobStatus;
using dravo::jobs::JobChange;
using dravo::jobs::JobQueue;
using dravo::testing::JobServer;

namespace {

TEST(ChangeJobStatus, UnknownJobAndLateProductionOfADeletedJobChangeNothing)
{
    JobServer server;
    EXPECT_FALSE(changeJobStatus(*server.store, "no-such-job", "Printed"));

    JobQueue job = server.job("owner1", "Deleted");
    server.store->storeJob(job);
    // A deleted job may still be in production; its late "Creating" must not bring it back. The
    // single message counted below is from storeJob, so the refusal is also silent.
    EXPECT_FALSE(changeJobStatus(*server.store, *job.id, "Creating"));
    EXPECT_EQ(server.get(*job.id)->status, "Deleted");
    EXPECT_EQ(server.published().size(), 1u);

    // Every other move is taken as given, also away from "Deleted".
    for (const char* status : {"Error", "Creating", "Whatever it says", "Printed"}) {
        // "Creating" passes here because "Error" came first and the job is no longer "Deleted".
        // With the list in another order that step would be refused.
        std::optional<JobQueue> changed = changeJobStatus(*server.store, *job.id, status);
        ASSERT_TRUE(changed) << status;
        EXPECT_EQ(server.get(*job.id)->status, status);
    }
    EXPECT_EQ(server.published().back().second.at("status"), base::Json("Printed"));
    // One message for the first store plus one for each of the four accepted moves.
    EXPECT_EQ(server.published().size(), 5u);
}

TEST(ChangeJobStatus, EmptyResultsNeverOverwriteAField)
{
    JobServer server;
    JobQueue job = server.job("owner1", "Creating");
    job.href = "/blob/pdf-1";
    job.storage = "pdf-1";
    job.size = 4;
    job.target = "ps1";
    server.store->storeJob(job);

    // The fields in order are href, storage, size, preview, meta and target. Zero is treated as an
    // empty size, so the stored 4 survives; a change cannot be used to clear a field.
    JobChange empty{"", "", 0, "", "", ""};
    changeJobStatus(*server.store, *job.id, "Printing", empty);
    JobQueue back = *server.get(*job.id);
    EXPECT_EQ(back.status, "Printing");
    EXPECT_EQ(back.href, "/blob/pdf-1");
    EXPECT_EQ(back.storage, "pdf-1");
    EXPECT_EQ(back.size, 4);
    EXPECT_EQ(back.target, "ps1");
    // Fields that were unset stay null and do not turn into empty text.
    EXPECT_FALSE(back.preview);
    EXPECT_FALSE(back.meta);

    JobChange full{"/blob/pdf-2", "pdf-2", 7, "data:image/png;base64,AA", "meta-2", "ps2"};
    changeJobStatus(*server.store, *job.id, "Ready", full);
    back = *server.get(*job.id);
    EXPECT_EQ(back.href, "/blob/pdf-2");
    EXPECT_EQ(back.storage, "pdf-2");
    EXPECT_EQ(back.size, 7);
    EXPECT_EQ(back.preview, "data:image/png;base64,AA");
    EXPECT_EQ(back.meta, "meta-2");
    EXPECT_EQ(back.target, "ps2");
}

TEST(ChangeJobStatus, ProducedJobWithATargetIsDeliveredByItsPrinter)
{
    JobServer server;
    server.printers.printers["ep1"] = {"eprint", "printer@example.com"};
    JobQueue job = server.job("owner1", "Creating");
    server.store->storeJob(job);
    server.blob("pdf-1", "%PDF produced");

    // The target arrives together with the results; the job was stored without one. So the change
    // has to be applied before delivery looks for a printer.
    std::optional<JobQueue> done = changeJobStatus(
        *server.store, *job.id, "Queued", {"/blob/pdf-1", "pdf-1", 1, std::nullopt, {}, "ep1"});
    ASSERT_TRUE(done);
    // Asked for "Queued", the call returns "Printed": mailing the PDF finishes the job within the
    // same call, and the returned record shows the state after delivery.
    EXPECT_EQ(done->status, "Printed");
    EXPECT_EQ(server.get(*job.id)->status, "Printed");
    EXPECT_EQ(server.mails(1).size(), 1u);
}

TEST(ChangeJobStatus, GivenRecordIsChangedWhateverTheId)
{
    JobServer server;
    JobQueue a = server.job("owner1", "Ready");
    JobQueue b = server.job("owner1", "Ready");
    server.store->storeJob(a);
    server.store->storeJob(b);

    // Passes the id of b but the record of a. The record wins and the id is not used to load
    // anything, so a caller must make sure that the two belong together.
    std::optional<JobQueue> changed =
        changeJobStatus(*server.store, *b.id, "Deleted", {}, server.get(*a.id));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->id, a.id);
    EXPECT_EQ(server.get(*a.id)->status, "Deleted");
    EXPECT_EQ(server.get(*b.id)->status, "Ready");
}

TEST(ChangeJobStatus, PurgeDeletesTheBlobsThenAnnouncesAndRemovesTheJob)
{
    JobServer server;
    JobQueue job = server.job("owner1", "Deleted");
    job.storage = server.blob("pdf-1", "%PDF");
    job.href = "/blob/pdf-1";
    job.source = server.blob("data-1", "a;b\n1;2\n");
    job.target = "ps1";
    server.printers.printers["ps1"] = {"printserver", std::nullopt};
    server.store->storeJob(job);

    std::optional<JobQueue> purged = changeJobStatus(*server.store, *job.id, "Purged");
    ASSERT_TRUE(purged);
    // The returned record has lost its blob names, so a caller holding it cannot follow them to
    // content that is gone.
    EXPECT_FALSE(purged->storage);
    EXPECT_FALSE(purged->source);
    EXPECT_FALSE(server.blobs.info("pdf-1"));
    EXPECT_FALSE(server.blobs.hasContent("pdf-1"));
    EXPECT_FALSE(server.blobs.hasContent("data-1"));
    EXPECT_FALSE(server.get(*job.id));
    auto published = server.published();
    // One message from storeJob and one from the purge. A delivery to the print server ps1 would
    // have added a third.
    ASSERT_EQ(published.size(), 2u); // no delivery, target or not
    EXPECT_EQ(published[1].second.at("status"), base::Json("Purged"));

    // The row is gone, so a repeated purge finds no job and announces nothing.
    EXPECT_FALSE(changeJobStatus(*server.store, *job.id, "Purged"));
    EXPECT_EQ(server.published().size(), 2u);
}

TEST(ChangeJobStatus, PurgeKeepsADataBlobThatADesignOrAnotherJobStillNames)
{
    JobServer server;
    records::Design file = records::Design::make("file-1", "owner1", records::design_status::Data);
    // A design of kind Data names the same blob as the first job's source, so the content belongs
    // to the user's file as well as to the job.
    file.blobKey = server.blob("data-file", "a;b\n");
    store::put(server.db, file);
    server.blob("data-shared", "x\n");

    JobQueue printed = server.job("owner1", "Deleted");
    printed.source = "data-file";
    JobQueue first = server.job("owner1", "Deleted");
    first.source = "data-shared";
    JobQueue second = server.job("owner1", "Deleted");
    second.source = "data-shared";
    for (JobQueue* j : {&printed, &first, &second})
        server.store->storeJob(*j);

    changeJobStatus(*server.store, *printed.id, "Purged");
    EXPECT_TRUE(server.blobs.hasContent("data-file"));
    changeJobStatus(*server.store, *first.id, "Purged");
    // The second job is itself "Deleted" but not purged, and that is enough to keep the blob.
    EXPECT_TRUE(server.blobs.hasContent("data-shared"));
    // The last job that names it takes it along.
    changeJobStatus(*server.store, *second.id, "Purged");
    // The purged job's own reference must not count as a use, or the last job would keep its blob
    // for ever.
    EXPECT_FALSE(server.blobs.hasContent("data-shared"));
    EXPECT_FALSE(server.get(*second.id));
}

} // namespace
