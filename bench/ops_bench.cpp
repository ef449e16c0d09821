// How fast the live database is copied: the online backup of a 32 MB database, alone and
// with a writer committing beside it, and building a mirror snapshot of 20000 rows.
#include "base/config.h"
#include "base/json.h"
#include "ops/database_backup.h"
#include "ops/mirror.h"
#include "store/database.h"
#include "support/temp_dir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <string>
#include <thread>

namespace {

using namespace dravo;

// The two backup cases each fill a database of their own with 512 rows of 65536 random bytes, then
// copy it to a second file in the same directory on every iteration. One leaves the source idle;
// the other runs a thread that inserts small rows until the timed loop ends. The snapshot case
// needs no live database: it prepares one SQL script and times its execution into a file.
struct LiveDatabase {
    LiveDatabase()
    {
        store::DatabaseSettings s;
        s.primaryFile = s.file = dir / "dravo.db";
        s.backupFile = dir / "dravo.db.bak";
        db = std::make_unique<store::Database>(s);
        store::DbAccess access(*db);
        access.execute("create table Blob (n integer, data blob)");
        for (int i = 0; i < 512; ++i)
            access.execute("insert into Blob values (" + std::to_string(i) +
                           ", randomblob(65536))");
    }
    // Declared before the database, so it is destroyed after it: the files' directory outlives the
    // object using them.
    testing::TempDir dir;
    std::unique_ptr<store::Database> db;
    base::Config config{base::parseJson(R"({"database": {}})")};
};

void backupAlone(benchmark::State& state)
{
    LiveDatabase live;
    ops::DatabaseBackup backup(live.config, *live.db);
    for (auto _ : state)
        if (!backup.backupToFile(live.dir / "backup.db"))
            state.SkipWithError("backup failed");
    // 512 × 65536 = 33554432 bytes a pass, which must follow the row count and blob size of the
    // fill.
    state.SetBytesProcessed(state.iterations() * 512 * 65536);
}
BENCHMARK(backupAlone)->Unit(benchmark::kMillisecond);

void backupWhileWriting(benchmark::State& state)
{
    LiveDatabase live;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            store::DbAccess access(*live.db);
            access.execute("insert into Blob values (-1, randomblob(100))");
        }
    });
    ops::DatabaseBackup backup(live.config, *live.db);
    for (auto _ : state)
        if (!backup.backupToFile(live.dir / "backup.db"))
            state.SkipWithError("backup failed");
    // Must come before the join, or the writer would loop on and the join never return.
    writing = false;
    writer.join();
}
BENCHMARK(backupWhileWriting)->Unit(benchmark::kMillisecond);

void buildSnapshot(benchmark::State& state)
{
    testing::TempDir dir;
    // One transaction spans the whole script; without it each of the 20000 inserts would commit
    // separately.
    std::string script = "begin; create table Job (n integer, name text);";
    for (int i = 0; i < 20000; ++i)
        script += "insert into Job values (" + std::to_string(i) + ", 'label job');";
    script += "commit;";
    for (auto _ : state)
        ops::buildDatabase(dir / "build.db", script);
}
BENCHMARK(buildSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
