#include "auth/records.h"
#include "jobs/job_record.h"
#include "ops/maintenance_server.h"
#include "ops/reorg.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/model.h"
#include "store/query.h"
#include "web/task_queue.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::MaintenanceServer;
using dravo::testing::TempDir;

namespace {

/// Jobs, designs and blobs written into a server's store with stored times set by hand, and
/// read back.
struct AgedRecords {
    explicit AgedRecords(MaintenanceServer& s)
        : db(s.services().get<store::Database>()), blobs(s.services().get<store::BlobStore>())
    {
    }

    static std::string daysAgo(double days)
    {
        auto age = std::chrono::microseconds(static_cast<std::int64_t>(days * 86400e6));
        return base::DateTime(base::DateTime::now().timePoint() - age).toText();
    }

    std::string blob(const std::string& key)
    {
        store::BlobInfo info;
        info.key_name = key;
        blobs.putInfo(info);
        blobs.write(key, "content of " + key);
        return key;
    }

    void job(const std::string& id, std::string_view status, double days,
             const std::string& source = "", const std::string& storage = "")
    {
        jobs::JobQueue j = jobs::JobQueue::make();
        j.key_name = id;
        j.id = id;
        j.owner = "u1";
        j.status = std::string(status);
        if (!source.empty())
            j.source = source;
        if (!storage.empty()) {
            j.storage = storage;
            j.href = "/blob/" + storage;
        }
        store::put(db, j);
        store::DbAccess(db).execute("UPDATE JobQueue SET updated = '" + daysAgo(days) +
                                    "' WHERE key_name = '" + id + "'");
    }

    void design(const std::string& id, std::string_view status, double days,
                const std::string& blobKey = "")
    {
        records::Design d = records::Design::make(id, "u1", status);
        d.blobKey = blobKey;
        store::put(db, d);
        store::DbAccess(db).execute("UPDATE Design SET timestamp = '" + daysAgo(days) +
                                    "' WHERE key_name = '" + id + "'");
    }

    std::optional<jobs::JobQueue> findJob(const std::string& id)
    {
        return store::getByKeyName<jobs::JobQueue>(db, id);
    }
    bool hasDesign(const std::string& id)
    {
        return store::getByKeyName<records::Design>(db, id).has_value();
    }

    store::Database& db;
    store::BlobStore& blobs;
};

} // namespace

TEST(Reorg, RemovesExactlyWhatIsDueAndKeepsBlobsThatAreStillNamed)
{
    TempDir dir;
    MaintenanceServer s(dir);
    AgedRecords aged(s);
    // A data file's blob that a printed job reads, and a deleted design shares.
    aged.design("datafile", records::design_status::Data, 1, aged.blob("data"));
    aged.job("deleted10", jobs::job_status::Deleted, 10, "data", aged.blob("pdf10"));
    aged.job("deleted6", jobs::job_status::Deleted, 6, aged.blob("src6"));
    aged.job("deleted40", jobs::job_status::Deleted, 40, aged.blob("src40"));
    aged.job("printed40", jobs::job_status::Printed, 40, aged.blob("src-p40"));
    aged.job("queued31", jobs::job_status::Queued, 31);
    aged.job("printed29", jobs::job_status::Printed, 29, aged.blob("shared"));
    aged.design("gone8", records::design_status::Deleted, 8, aged.blob("g8"));
    aged.design("sharedBlob8", records::design_status::Deleted, 8, "shared");
    aged.design("twin8", records::design_status::Deleted, 8, "data");
    aged.design("empty8", records::design_status::Deleted, 8);
    aged.design("deleted6", records::design_status::Deleted, 6, aged.blob("d6"));
    aged.design("graphic40", records::design_status::Graphic, 40, aged.blob("g40"));

    ops::reorganise(s.services());

    for (const char* gone : {"deleted10", "deleted40"})
        EXPECT_FALSE(aged.findJob(gone)) << gone;
    for (const char* kept : {"deleted6", "printed29"})
        EXPECT_TRUE(aged.findJob(kept)) << kept;
    for (const char* retired : {"printed40", "queued31"}) {
        std::optional<jobs::JobQueue> job = aged.findJob(retired);
        ASSERT_TRUE(job) << retired;
        EXPECT_EQ(job->status, "Deleted");
        EXPECT_GT(job->updated->toText(), AgedRecords::daysAgo(0.01)); // stored again just now
    }
    EXPECT_EQ(aged.findJob("printed29")->status, "Printed");
    EXPECT_TRUE(aged.blobs.hasContent("src-p40")); // goes with its job, a week from now

    for (const char* gone : {"gone8", "sharedBlob8", "twin8", "empty8"})
        EXPECT_FALSE(aged.hasDesign(gone)) << gone;
    for (const char* kept : {"datafile", "deleted6", "graphic40"})
        EXPECT_TRUE(aged.hasDesign(kept)) << kept;

    for (const char* gone : {"pdf10", "src40", "g8"})
        EXPECT_FALSE(aged.blobs.hasContent(gone)) << gone;
    for (const char* kept : {"data", "shared", "src6", "d6", "g40"})
        EXPECT_TRUE(aged.blobs.hasContent(kept)) << kept;
    EXPECT_FALSE(s.log().contains("Reorg 1"));
}

TEST(Reorg, DeletedJobsBehindAFullBatchOfOthersArePurged)
{
    TempDir dir;
    MaintenanceServer s(dir);
    AgedRecords aged(s);
    {
        store::DbAccess block(aged.db); // one transaction for the aged
        for (int i = 0; i < 520; ++i)
            aged.job("printed-" + std::to_string(i), jobs::job_status::Printed, 10);
        aged.job("deleted-last", jobs::job_status::Deleted, 10);
    }
    ops::reorganise(s.services());
    EXPECT_FALSE(aged.findJob("deleted-last"));
    EXPECT_EQ(store::Query<jobs::JobQueue>(aged.db).all().size(), 520u);
}

TEST(Reorg, TheTriggerQueuesTheTaskAndTheTaskWantsTheRunId)
{
    TempDir dir;
    MaintenanceServer s(dir);
    AgedRecords aged(s);
    aged.job("deleted10", jobs::job_status::Deleted, 10);
    const std::size_t before = s.server->taskQueue().pending();
    net::HttpResponse answer = s.serve("GET", "/reorg");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(s.server->taskQueue().pending(), before + 1);

    EXPECT_EQ(s.serve("POST", "/reorg2?runId=other").status, 200);
    EXPECT_TRUE(aged.findJob("deleted10"));
    EXPECT_EQ(s.serve("POST", "/reorg2?runId=run-9").status, 200);
    EXPECT_FALSE(aged.findJob("deleted10"));
    EXPECT_TRUE(s.log().contains("Starting reorg"));
}

TEST(ExtendedReorg, SweepsWhatNothingInUseReachesAndSparesBlobsStillNamed)
{
    TempDir dir;
    MaintenanceServer s(dir);
    AgedRecords aged(s);
    auth::User owner;
    owner.key_name = "u1";
    owner.id = "u1";
    store::put(aged.db, owner);
    auto design = [&](const std::string& id, const std::string& ownerId,
                      const std::string& code = "", const std::string& parent = "",
                      bool folder = false, const std::string& blob = "") {
        records::Design d = records::Design::make(id, ownerId, records::design_status::Design);
        d.code = code;
        d.parentDesign = parent;
        d.isParent = folder;
        d.blobKey = blob;
        store::put(aged.db, d);
    };
    design("top", "u1",
           R"([{"type": "#Label", "form": {"x": {"deep": ["byCode"]}}, "byName": 1}])");
    design("folder", "u1", "", "", true);
    design("child", "u1", "", "folder");
    design("byCode", "ghost");
    design("byName", "ghost");
    design("partial", "ghost");
    design("orphan", "ghost", R"(["viaOrphan"])", "", false, aged.blob("orphanBlob"));
    design("viaOrphan", "ghost");
    design("lost", "u1", "", "nowhere");
    design("broken", "u1", "{not json partial", "", true);
    design("kid", "u1", "", "broken");
    design("orphanShared", "ghost", "", "", false, aged.blob("shared"));
    design("twin1", "ghost", "", "", false, aged.blob("twin"));
    design("twin2", "ghost", "", "", false, "twin");
    aged.job("j1", jobs::job_status::Printed, 1, "shared", aged.blob("pdf"));
    aged.job("j2", jobs::job_status::Printed, 1);
    store::DbAccess(aged.db).execute("UPDATE JobQueue SET href = '/blob/', meta = 'meta' "
                                     "WHERE key_name = 'j2'");
    aged.blob("meta");
    aged.blob("loose");

    ops::extendedReorg(s.services());

    for (const char* kept : {"top", "folder", "child", "byCode", "byName", "broken", "kid"})
        EXPECT_TRUE(aged.hasDesign(kept)) << kept;
    for (const char* gone :
         {"partial", "orphan", "viaOrphan", "lost", "orphanShared", "twin1", "twin2"})
        EXPECT_FALSE(aged.hasDesign(gone)) << gone;
    for (const char* kept : {"shared", "pdf", "meta"})
        EXPECT_TRUE(aged.blobs.hasContent(kept)) << kept;
    for (const char* gone : {"orphanBlob", "twin", "loose"})
        EXPECT_FALSE(aged.blobs.hasContent(gone)) << gone;
    EXPECT_TRUE(s.log().contains("Can't load broken"));
    EXPECT_TRUE(s.log().contains("Reorg complete"));
}

TEST(Reorg, ARecordThatFailsEveryTimeEndsItsPassAndTheOthersGoOn)
{
    TempDir dir;
    MaintenanceServer s(dir);
    AgedRecords aged(s);
    aged.design("stuck", records::design_status::Deleted, 9);
    aged.job("stuck-job", jobs::job_status::Deleted, 9);
    store::DbAccess(aged.db).execute(
        "CREATE TRIGGER keep_stuck BEFORE DELETE ON Design WHEN old.key_name = 'stuck' "
        "BEGIN SELECT RAISE(ABORT, 'held by the test'); END;"
        "CREATE TRIGGER keep_stuck_job BEFORE DELETE ON JobQueue WHEN old.key_name = 'stuck-job' "
        "BEGIN SELECT RAISE(ABORT, 'held by the test'); END;");
    aged.design("due", records::design_status::Deleted, 9);

    ops::reorganise(s.services()); // returns: neither pass repeats for ever

    EXPECT_TRUE(aged.hasDesign("stuck"));
    EXPECT_TRUE(s.log().contains("Reorg 1"));
    EXPECT_TRUE(s.log().contains("Reorg 3"));
    std::size_t failures = 0;
    for (const base::LogRecord& r : s.log().records())
        failures += r.message == "Reorg 3";
    EXPECT_LE(failures, 2u); // at most one batch with "due", then one with nothing but "stuck"
    EXPECT_FALSE(aged.hasDesign("due"));
}
