#include "base/config.h"
#include "base/log.h"
#include "store/model.h"
#include "store_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace dravo::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;

class DatabaseTest : public ::testing::Test, public StoreFixture {};

std::size_t rowCount(Database& db, const std::string& table)
{
    DbAccess access(db);
    Statement st(access, "select count(*) from " + table);
    st.step();
    return static_cast<std::size_t>(st.column(0).integer());
}

TEST_F(DatabaseTest, FirstBlockCreatesFolderAndTestModel)
{
    createTables(db, {});
    EXPECT_TRUE(fs::exists(settings().primaryFile));
    EXPECT_EQ(sqlite(".tables"), "TestModel\n");
    EXPECT_EQ(sqlite("select name from sqlite_master where type='index' and name like 'index%' "
                     "order by name;"),
              "index_TestModel_a\nindex_TestModel_c\nindex_TestModel_d\nindex_TestModel_e\n"
              "index_TestModel_key_name\n");
    EXPECT_EQ(sqlite("pragma journal_mode;"), "wal\n");
}

TEST_F(DatabaseTest, FirstOpenRecoversAnInterruptedRotation)
{
    fs::create_directories(dir / "db");
    sqlite(settings().backupFile, "create table Kept (x); insert into Kept values (7);");
    EXPECT_EQ(rowCount(db, "Kept"), 1u);
    EXPECT_TRUE(fs::exists(settings().primaryFile));
    EXPECT_FALSE(fs::exists(settings().backupFile));
}

TEST_F(DatabaseTest, FirstOpenWithBothFilesMovesNothing)
{
    fs::create_directories(dir / "db");
    sqlite(settings().primaryFile, "create table Live (x);");
    sqlite(settings().backupFile, "create table Old (x);");
    EXPECT_EQ(rowCount(db, "Live"), 0u);
    EXPECT_TRUE(fs::exists(settings().backupFile));
}

TEST_F(DatabaseTest, FailedOpenIsTriedAgainByTheNextBlock)
{
    dir.write("db", "a file where the folder belongs");
    EXPECT_THROW(createTables(db, {}), std::exception);
    fs::remove(dir / "db");
    createTables(db, {});
    EXPECT_EQ(rowCount(db, "TestModel"), 0u);
}

TEST_F(DatabaseTest, BackupCopiesTheLiveDatabase)
{
    createTables(db, {});
    TestModel t;
    t.key_name = "kept";
    put(db, t);
    dir.write("backup.db", ""); // the copy goes into an existing file
    db.copyOnline(dir / "backup.db");
    EXPECT_EQ(sqlite(dir / "backup.db", "select key_name from TestModel;"), "kept\n");
}

TEST_F(DatabaseTest, BlockCommitsAlsoWhenAnExceptionLeavesIt)
{
    createTables(db, {});
    EXPECT_THROW(
        {
            DbAccess access(db);
            access.execute("insert into TestModel (key_name) values ('k')");
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_EQ(sqlite("select key_name from TestModel;"), "k\n");
}

// A reader in a second connection keeps the commit from taking its lock. The failed block's
// insert must be rolled back, not committed by whatever block comes next.
TEST_F(DatabaseTest, FailedCommitIsRolledBackAndReported)
{
    createTables(db, {});
    DatabaseSettings quick = settings();
    quick.busyTimeoutSeconds = 0.05;
    Database writer(quick);
    Database reader(settings());

    std::mutex m;
    std::condition_variable cv;
    bool reading = false;
    bool release = false;
    std::thread t([&] {
        DbAccess access(reader);
        Statement st(access, "select * from TestModel");
        st.step();
        std::unique_lock lock(m);
        reading = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reading; });
    }
    EXPECT_THROW(
        {
            DbAccess access(writer);
            access.execute("insert into TestModel (key_name) values ('lost')");
        },
        DatabaseError);
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    t.join();

    {
        DbAccess access(writer);
        access.execute("insert into TestModel (key_name) values ('next')");
    }
    EXPECT_EQ(sqlite("select key_name from TestModel order by key_name;"), "next\n");
}

// A write that finds no room is told apart from every other refusal, so that a caller can wait
// for space; the database's page limit stands in for the disk.
TEST_F(DatabaseTest, AWriteWithoutRoomIsADiskFullErrorAndSucceedsOnceThereIsRoom)
{
    createTables(db, {});
    auto insert = [&](const std::string& key) {
        DbAccess access(db);
        Statement st(access, "insert into TestModel (key_name, b) values (?, ?)");
        st.bind(1, Value(key)).bind(2, Value(std::string(20000, 'x')));
        st.step();
    };
    auto pages = [&](const std::string& limit) {
        DbAccess access(db);
        access.execute("pragma max_page_count = " + limit);
    };
    pages("1");
    try {
        insert("full");
        FAIL() << "a write beyond the page limit went through";
    } catch (const DiskFullError& e) {
        EXPECT_NE(std::string(e.what()).find("database or disk is full"), std::string::npos);
    }
    pages("1000000");
    insert("room");
    EXPECT_EQ(sqlite("select key_name from TestModel;"), "room\n");

    // Any other refusal stays a plain DatabaseError.
    for (const char* sql : {"insert into TestModel (key_name) values ('room')", "no sql"}) {
        SCOPED_TRACE(sql);
        try {
            DbAccess access(db);
            access.execute(sql);
            FAIL() << "went through";
        } catch (const DiskFullError&) {
            ADD_FAILURE() << "taken for a full disk";
        } catch (const DatabaseError&) {
        }
    }
}

TEST_F(DatabaseTest, ABlockThatReadsThenWritesWaitsForAnotherProcessesWrite)
{
    // Two databases on one file stand for the server and the user tool beside it.
    createTables(db, {});
    Database server(settings());
    Database tool(settings());
    std::mutex m;
    std::condition_variable cv;
    bool writing = false;
    std::thread t([&] {
        DbAccess access(tool);
        access.execute("insert into TestModel (key_name) values ('tool')");
        {
            std::lock_guard lock(m);
            writing = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return writing; });
    }
    EXPECT_NO_THROW({
        DbAccess access(server);
        EXPECT_EQ(rowCount(server, "TestModel"), 1u);
        access.execute("insert into TestModel (key_name) values ('server')");
    });
    t.join();
    EXPECT_EQ(sqlite("select key_name from TestModel order by key_name;"), "server\ntool\n");
}

TEST_F(DatabaseTest, BlocksOfManyThreadsRunOneAtATime)
{
    createTables(db, {});
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                DbAccess access(db);
                int now = ++inside;
                most = std::max(most.load(), now);
                TestModel r;
                r.key_name = std::to_string(t) + "-" + std::to_string(i);
                r.a = "x";
                put(db, r); // a nested block on the same thread
                EXPECT_TRUE(getByKeyName<TestModel>(db, *r.key_name));
                --inside;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(rowCount(db, "TestModel"), 320u);
}

std::string keyNames(DbAccess& access)
{
    Statement st(access, "select group_concat(key_name) from TestModel order by key_name");
    st.step();
    return st.columnIsNull(0) ? "" : std::string(st.columnBytes(0));
}

// A reader on another thread goes on while a write block is open, and reads the last commit.
TEST_F(DatabaseTest, ReadBlocksNeitherWaitForAWriteBlockNorSeeWhatItHasNotCommitted)
{
    createTables(db, {});
    TestModel first;
    first.key_name = "first";
    put(db, first);

    std::string seen;
    {
        DbAccess writing(db);
        writing.execute("insert into TestModel (key_name) values ('pending')");
        EXPECT_EQ(keyNames(writing), "first,pending");
        {
            DbAccess joined(db, Access::read); // the writer's own thread sees its writes
            EXPECT_EQ(keyNames(joined), "first,pending");
        }
        // Were the reader to wait for the write block, this join would never return.
        std::thread reader([&] {
            DbAccess reading(db, Access::read);
            seen = keyNames(reading);
        });
        reader.join();
    }
    EXPECT_EQ(seen, "first");

    DbAccess reading(db, Access::read);
    EXPECT_EQ(keyNames(reading), "first,pending");
    {
        DbAccess nested(db, Access::read);
        EXPECT_EQ(keyNames(nested), "first,pending");
    }
    EXPECT_THROW(reading.execute("insert into TestModel (key_name) values ('refused')"),
                 DatabaseError);
    EXPECT_THROW(reading.execute("create table Other (x)"), DatabaseError);
    std::thread writer([&] {
        TestModel later;
        later.key_name = "later";
        put(db, later);
    });
    writer.join();
    EXPECT_EQ(keyNames(reading), "first,pending"); // one state from its first statement on
}

// Every commit writes two tables alike: a copy taken while commits go on holds one state.
TEST_F(DatabaseTest, OnlineCopyUnderCommitsHoldsOneCommittedStateInOneFile)
{
    DbAccess(db).execute("create table A (n integer); create table B (n integer)");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; !stop; ++n) {
            DbAccess access(db);
            Statement a(access, "insert into A values (?)");
            a.bind(1, Value(std::int64_t(n))).run();
            Statement b(access, "insert into B select n from A where n = ?");
            b.bind(1, Value(std::int64_t(n))).run();
        }
    });
    while (rowCount(db, "B") == 0)
        std::this_thread::yield();
    for (int copy = 0; copy < 5; ++copy) {
        const std::string file = dir / ("copy" + std::to_string(copy) + ".db");
        dir.write("copy" + std::to_string(copy) + ".db", "");
        db.copyOnline(file);
        EXPECT_EQ(sqlite(file, "select (select count(*) from A) = (select count(*) from B), "
                               "(select count(*) from A) > 0; pragma journal_mode;"),
                  "1|1\ndelete\n");
        EXPECT_FALSE(fs::exists(file + "-wal"));
    }
    stop = true;
    writer.join();
    // At rest the copy is the live database, byte for byte in its content.
    dir.write("rest.db", "");
    db.copyOnline(dir / "rest.db");
    EXPECT_EQ(sqlite(dir / "rest.db", ".dump"), sqlite(".dump"));
}

TEST_F(DatabaseTest, SwitchPutsTheNewFileLiveAndKeepsTheOld)
{
    createTables(db, {});
    TestModel old;
    old.key_name = "old";
    put(db, old);
    std::string fresh = dir / "fresh.db";
    sqlite(fresh, "create table TestModel (key_name unique,a ,b ,c ,d ,e );"
                  "insert into TestModel (key_name) values ('new');");

    db.switchTo(fresh);
    EXPECT_TRUE(getByKeyName<TestModel>(db, "new"));
    EXPECT_FALSE(getByKeyName<TestModel>(db, "old"));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(sqlite(settings().backupFile, "select key_name from TestModel;"), "old\n");
    // The old file took its log in before it moved: alone it holds every commit, and no log
    // of it is read into the new file.
    EXPECT_FALSE(fs::exists(settings().backupFile + "-wal"));
    const std::string copy = dir / "backup-alone.db";
    fs::copy_file(settings().backupFile, copy);
    EXPECT_EQ(sqlite(copy, "select key_name from TestModel;"), "old\n");
    EXPECT_EQ(sqlite("pragma integrity_check;"), "ok\n");
}

// A worker beside the server keeps the log from going with the last connection: the log of the
// old file must still never be read into the new one.
TEST_F(DatabaseTest, ReplacingUnderAnOpenReaderTakesNoCommitOfTheOldFileIntoTheNew)
{
    createTables(db, {});
    DatabaseSettings ro = settings();
    ro.readOnly = true;
    Database worker(ro);
    EXPECT_EQ(rowCount(worker, "TestModel"), 0u);
    for (const char* key : {"old1", "old2", "old3"}) {
        TestModel old;
        old.key_name = key;
        put(db, old);
    }
    const std::string fresh = dir / "db/fresh.db";
    sqlite(fresh, "create table TestModel (key_name unique,a ,b ,c ,d ,e );"
                  "insert into TestModel (key_name) values ('new');");
    db.replaceWith(fresh);
    DbAccess reading(db, Access::read);
    EXPECT_EQ(keyNames(reading), "new");
    EXPECT_EQ(sqlite("pragma integrity_check;"), "ok\n");
}

// A read block that opens a write block, a stream of overlapping reads and a restore, at once:
// the restore waits for the reads without holding the turn that the inner write needs, and the
// overlapping readers cannot hold it off. A round that does not end within the deadline is a
// deadlock, and the process ends there: its threads can never be joined.
TEST_F(DatabaseTest, ReadsWritesInsideReadsAndRestoresRunAtOnceWithoutDeadlock)
{
    createTables(db, {});
    const std::string pattern = dir / "db/pattern.db";
    sqlite(pattern, "create table TestModel (key_name unique,a ,b ,c ,d ,e );");
    const auto deadline = std::chrono::minutes(2);
    for (int round = 0; round < 60; ++round) {
        const std::string fresh = dir / "db/fresh.db";
        fs::copy_file(pattern, fresh, fs::copy_options::overwrite_existing);
        std::atomic<bool> restoring{false};
        std::atomic<bool> restored{false};
        auto writerInRead = std::async(std::launch::async, [&] {
            DbAccess reading(db, Access::read);
            keyNames(reading);
            while (!restoring)
                std::this_thread::yield();
            // A varying pause, so that rounds meet the restore at each of its steps.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::microseconds(40 * round);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            DbAccess writing(db);
            writing.execute("insert into TestModel (key_name) values ('r" + std::to_string(round) +
                            "')");
        });
        std::vector<std::future<void>> readers;
        for (int r = 0; r < 2; ++r)
            readers.push_back(std::async(std::launch::async, [&] {
                while (!restored) {
                    DbAccess reading(db, Access::read);
                    keyNames(reading);
                }
            }));
        auto restore = std::async(std::launch::async, [&] {
            restoring = true;
            db.replaceWith(fresh);
            restored = true;
        });
        std::vector<std::future<void>*> all{&writerInRead, &restore};
        for (auto& reader : readers)
            all.push_back(&reader);
        for (std::future<void>* task : all)
            if (task->wait_for(deadline) != std::future_status::ready) {
                std::fprintf(stderr,
                             "round %d: deadlock between a read, a write inside it and a "
                             "restore\n",
                             round);
                std::fflush(stderr);
                std::_Exit(1);
            }
        for (std::future<void>* task : all)
            task->get();
    }
    // The last write went to the old file or, after the restore, to the new one.
    EXPECT_LE(rowCount(db, "TestModel"), 1u);
    DbAccess reading(db, Access::read);
    EXPECT_THROW(db.replaceWith(pattern), base::ValueError);
}

TEST_F(DatabaseTest, SwitchToAMissingFileChangesNothing)
{
    createTables(db, {});
    TestModel live;
    live.key_name = "live";
    put(db, live);
    sqlite(settings().backupFile, "create table Old (x);");

    EXPECT_THROW(db.switchTo(dir / "missing.db"), base::SystemError);
    EXPECT_TRUE(getByKeyName<TestModel>(db, "live"));
    EXPECT_TRUE(fs::exists(settings().backupFile));
}

// A file on another file system cannot be renamed into place: the old database comes back.
TEST_F(DatabaseTest, FailedSwitchPutsTheOldFileBack)
{
    createTables(db, {});
    TestModel live;
    live.key_name = "live";
    put(db, live);
    testing::TempDir elsewhere("/dev/shm");
    std::string fresh = elsewhere / "fresh.db";
    sqlite(fresh, "create table TestModel (key_name unique);");

    auto logs = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(logs);
    EXPECT_THROW(db.switchTo(fresh), base::SystemError);
    EXPECT_TRUE(logs->contains("Database switch aborted. Old database reactivated."));
    EXPECT_TRUE(getByKeyName<TestModel>(db, "live"));
    EXPECT_FALSE(fs::exists(settings().backupFile));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(DatabaseTest, ReadOnlyDatabaseReadsWhatTheServerCommitsAndChangesNothing)
{
    createTables(db, {});
    TestModel first;
    first.key_name = "first";
    put(db, first);
    DatabaseSettings ro = settings();
    ro.readOnly = true;
    Database reader(ro);
    EXPECT_TRUE(getByKeyName<TestModel>(reader, "first"));

    {
        // The server's open block holds its write lock: the reader neither waits for it nor
        // sees what it has not committed.
        DbAccess writing(db);
        writing.execute("insert into TestModel (key_name) values ('pending')");
        EXPECT_FALSE(getByKeyName<TestModel>(reader, "pending"));
    }
    EXPECT_TRUE(getByKeyName<TestModel>(reader, "pending"));

    TestModel mine;
    mine.key_name = "mine";
    EXPECT_THROW(put(reader, mine), DatabaseError);
    EXPECT_FALSE(mine.stored);
    EXPECT_THROW(
        {
            DbAccess access(reader);
            access.execute("create table Other (x)");
        },
        DatabaseError);
    EXPECT_THROW(reader.switchTo(settings().primaryFile), base::ValueError);
    EXPECT_EQ(sqlite("select key_name from TestModel order by key_name;"), "first\npending\n");
    EXPECT_EQ(sqlite(".tables"), "TestModel\n");
}

TEST_F(DatabaseTest, ReadOnlyDatabaseWaitsOutAnotherProcessesLock)
{
    createTables(db, {});
    TestModel kept;
    kept.key_name = "kept";
    put(db, kept);
    DatabaseSettings ro = settings();
    ro.readOnly = true;
    Database reader(ro);
    // The sqlite3 tool locks the file for everybody, readers included, for half a second.
    std::jthread tool([&] { sqlite("begin exclusive;\n.shell sleep 0.5\ncommit;\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(getByKeyName<TestModel>(reader, "kept"));
}

TEST_F(DatabaseTest, ReadOnlyOpenCreatesNoFileAndRecoversNoRotation)
{
    DatabaseSettings ro = settings();
    ro.readOnly = true;
    Database reader(ro);
    EXPECT_THROW(getByKeyName<TestModel>(reader, "x"), DatabaseError);
    EXPECT_FALSE(fs::exists(dir / "db"));

    sqlite(settings().backupFile, "create table TestModel (key_name);");
    EXPECT_THROW(getByKeyName<TestModel>(reader, "x"), DatabaseError);
    EXPECT_FALSE(fs::exists(settings().primaryFile));
    EXPECT_TRUE(fs::exists(settings().backupFile));
}

TEST(DatabaseSettingsTest, DriverNamesAndParameters)
{
    auto load = [](std::string_view patch) {
        base::Config c = base::Config::load("conf/default.json");
        c.set("database", base::parseJson(patch));
        return DatabaseSettings::fromConfig(c);
    };
    DatabaseSettings s = DatabaseSettings::fromConfig(base::Config::load("conf/default.json"));
    EXPECT_EQ(s.file, s.primaryFile);
    EXPECT_FALSE(s.readOnly);
    EXPECT_TRUE(DatabaseSettings::forReading(base::Config::load("conf/default.json")).readOnly);

    const char* base = R"("primaryFile": "p", "backupFile": "b", "rowFactory": "sqlite3.Row")";
    auto with = [&](std::string connect, std::string parms) {
        return "{" + std::string(base) + R"(, "connect": ")" + connect + R"(", "connectParms": )" +
               parms + "}";
    };
    EXPECT_EQ(
        load(with("sqlite3.connect", R"({"database": "p", "timeout": 2})")).busyTimeoutSeconds,
        2.0);
    EXPECT_THROW(load(with("sqlite3.connect", R"({"database": "p", "check_same_thread": false})")),
                 base::ValueError);
    EXPECT_THROW(load(with("connect", R"({"database": "p"})")), base::ValueError);
    EXPECT_THROW(load(with("mysql.connect", R"({"database": "p"})")), base::ImportError);
    EXPECT_THROW(load(with("sqlite3.open", R"({"database": "p"})")), base::KeyError);
    EXPECT_THROW(load(R"({"connect": "sqlite3.connect"})"), base::AttributeError);
}

} // namespace
} // namespace dravo::store
