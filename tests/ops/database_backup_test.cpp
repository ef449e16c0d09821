/*
 * Exercises backing up, downloading and restoring a live SQLite database, and judges the results
 * by the files on disk, the captured log and the rows read back. The backup fixture fills the live
 * database and builds a configuration for the run; the tests hand both to the class they exercise.
 * The download fixture adds a change of working folder, because that code uses relative paths such
 * as data/temp. A backup that cannot be written is reported in the log, while a bad command
 * template or a refused restore throws.
 */
#include "base/clock.h"
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "ops/database_backup.h"
#include "ops/database_download.h"
#include "store/store_fixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dravo::ops {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A live database with a table of rows, and the configuration of a backup run.
class BackupTest : public ::testing::Test, public testing::StoreFixture {
protected:
    BackupTest()
    {
        // The rows 1, 2, 3 are what later checks count on, as in "3\n" and "1,2,3\n".
        sqlite("create table Job (n integer); insert into Job values (1), (2), (3);");
        base::logger("backup2").setLevel(base::LogLevel::Info);
    }

    // The live database is not part of this tree; tests pass `db` beside it. A null `commands`
    // keeps the empty list of the template.
    base::Config config(const std::string& target, const base::Json& commands = base::Json())
    {
        base::Json tree = base::parseJson(R"({"database": {"postBackupCommands": []}})");
        tree.at("database").members().set("backupDb", base::Json(target));
        if (!commands.isNull())
            tree.at("database").members().set("postBackupCommands", commands);
        return base::Config(tree);
    }

    // Must stay declared before `scope`, which is built from it: members are initialised in the
    // order of declaration.
    std::shared_ptr<base::MemoryLogHandler> log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope{log, "backup2"};
};

TEST(BackupCommands, FillOnlyTheTimeAndDoubledBraces)
{
    // The time is written with hyphens where colons would stand, giving 19 characters, a length
    // that the check of the command stamps relies on.
    const base::DateTime late = base::DateTime::fromParts(2026, 12, 31, 23, 59, 59);
    EXPECT_EQ(backupTime(late), "2026-12-31T23-59-59");
    EXPECT_EQ(fillBackupCommand("cp a b/{backupTime}.db && echo {backupTime}", "T"),
              "cp a b/T.db && echo T");
    // Doubled braces come out single, so a command can hold literal braces of its own.
    EXPECT_EQ(fillBackupCommand("awk '{{print}}' {backupTime}", "T"), "awk '{print}' T");
    // An unknown name, a lone opening or closing brace and an unclosed placeholder are errors
    // rather than text passed on to the shell.
    for (const char* bad : {"echo {other}", "echo {", "echo }", "{backupTime"})
        EXPECT_THROW(fillBackupCommand(bad, "T"), base::ValueError) << bad;
}

TEST_F(BackupTest, CopyMadeWhileRowsAreWrittenIsSoundPrivateAndReplacesOlderFiles)
{
    const std::string target = dir / "backups/dravo-backup.db";
    // These three files share the target's name as a beginning and must give way to the new copy.
    // The next one does not begin with it, and the last path makes a folder that does, so both
    // must survive.
    dir.write("backups/dravo-backup.db", "older copy");
    dir.write("backups/dravo-backup.db-journal", "older journal");
    dir.write("backups/dravo-backup.db.1", "older suffix");
    dir.write("backups/other.db", "kept");
    dir.write("backups/dravo-backup.db.d/notes", "a folder is no older copy");

    std::atomic<bool> writing{true};
    // Takes a new access for each row, so the database is released between inserts and the backup
    // runs among many short writes.
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            store::DbAccess access(db);
            access.execute("insert into Job values (" + std::to_string(100 + i) + ")");
        }
    });
    // The result is only stored here and asserted after the join: a failed ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the whole program.
    const bool copied = DatabaseBackup(config(target), db).backupToFile(target);
    writing = false;
    writer.join();

    ASSERT_TRUE(copied) << log->text();
    EXPECT_EQ(sqlite(target, "pragma integrity_check;"), "ok\n");
    // How many rows the writer got in before the copy varies, so only the first three are certain.
    EXPECT_GE(std::stoi(sqlite(target, "select count(*) from Job;")), 3);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path() / "backups"))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dravo-backup.db", "dravo-backup.db.d", "other.db"}));
    EXPECT_EQ(readFile(dir / "backups/dravo-backup.db.d/notes"), "a folder is no older copy");
}

TEST_F(BackupTest, FailedCopyKeepsThePreviousFilesAndLogsNoSuccess)
{
    dir.write("backups/dravo-backup.db.1", "previous suffix");
    dir.write("backups/dravo-backup.db-journal", "previous journal");
    dir.write("backups/dravo-backup.db/keep", "kept"); // a folder in its place takes no copy
    // The first target lies in a folder that does not exist, the second is itself a folder.
    // Neither can take a copy, and backupDatabase must log that without throwing.
    for (const std::string& target :
         {dir / "missing/dravo-backup.db", dir / "backups/dravo-backup.db"}) {
        log->clear();
        DatabaseBackup(config(target), db).backupDatabase();
        EXPECT_TRUE(log->contains("Backup started")) << target;
        EXPECT_TRUE(log->contains("the previous backup is unchanged")) << target;
        EXPECT_FALSE(log->contains("Backup complete")) << target;
    }
    EXPECT_EQ(readFile(dir / "backups/dravo-backup.db.1"), "previous suffix");
    EXPECT_EQ(readFile(dir / "backups/dravo-backup.db-journal"), "previous journal");
    EXPECT_EQ(readFile(dir / "backups/dravo-backup.db/keep"), "kept");
    // Two files and one folder, as before the runs: a half-written copy left behind would make it
    // four.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "backups"), {}), 3);
}

TEST_F(BackupTest, TargetThatBeginsTheLiveDatabasePathIsRefusedAndDeletesNothing)
{
    // Older copies are found by names that begin with the target's, so such a target would match
    // the live database itself. The cases are the live path, a shorter beginning of it, and one
    // whose "./" hides the match until the path is normalised.
    for (const std::string& target :
         {settings().primaryFile, dir / "db/dravo", (dir.path() / "db/./dravo.d").string()}) {
        EXPECT_FALSE(DatabaseBackup(config(target), db).backupToFile(target)) << target;
        EXPECT_EQ(sqlite("select count(*) from Job;"), "3\n");
    }
    EXPECT_NE(log->text().find("is a beginning of the live database's path"), std::string::npos)
        << log->text();
}

TEST_F(BackupTest, CommandsGetTheRunsTimeAndAFailureDoesNotStopTheNext)
{
    const std::string target = dir / "backup.db";
    const std::string marks = dir / "marks";
    base::Json commands = base::Json::array();
    // Writes its mark before it exits with 3, so the file shows that it ran although it counts as
    // failed.
    commands.items().push_back(base::Json("echo first {backupTime} >> " + marks + "; exit 3"));
    commands.items().push_back(base::Json("echo second {backupTime} >> " + marks));
    DatabaseBackup(config(target, commands), db).backupDatabase();

    const std::string written = readFile(marks);
    // "first " takes 6 characters and the stamp the next 19.
    const std::string stamp = written.substr(6, 19);
    EXPECT_EQ(written, "first " + stamp + "\nsecond " + stamp + "\n"); // one stamp for the run
    EXPECT_TRUE(log->contains("exit status 3"));
    EXPECT_TRUE(log->contains("Backup complete"));
}

TEST_F(BackupTest, BadTemplateStopsTheRunBeforeLaterCommands)
{
    base::Json commands = base::Json::array();
    commands.items().push_back(base::Json("echo {nothing}"));
    commands.items().push_back(base::Json("touch " + dir / "later"));
    // Unlike a command that exits with an error, a template that cannot be filled ends the run
    // with an exception.
    EXPECT_THROW(DatabaseBackup(config(dir / "backup.db", commands), db).backupDatabase(),
                 base::ValueError);
    EXPECT_FALSE(fs::exists(dir / "later"));
    EXPECT_FALSE(log->contains("Backup complete"));
}

TEST_F(BackupTest, EmptyTargetTouchesNothing)
{
    for (const char* empty : {"", "null", "false"}) {
        base::Json tree = base::parseJson(R"({"database": {}})");
        // The empty C string stands for the JSON text of an empty string, as empty input is no
        // JSON value; the other two parse to null and false.
        tree.at("database").members().set("backupDb", base::parseJson(empty[0] ? empty : "\"\""));
        DatabaseBackup(base::Config(tree), db).backupDatabase();
    }
    EXPECT_TRUE(log->contains("No backup file"));
    EXPECT_FALSE(log->contains("Backup started"));
}

/// `save` works in "data/temp" of the working folder: the test's own folder.
class DownloadTest : public BackupTest {
protected:
    // The old folder is saved before the switch. The working folder belongs to the whole process,
    // so the destructor puts it back, and does so before the base class gives up the test's
    // folder.
    DownloadTest() : previous(fs::current_path()) { fs::current_path(dir.path()); }
    ~DownloadTest() override { fs::current_path(previous); }
    fs::path previous;
};

TEST_F(DownloadTest, SaveGivesTheWholeDatabaseAndLeavesNoFile)
{
    EXPECT_FALSE(DbBackup(config(""), db).save()); // no folder data/temp
    fs::create_directories("data/temp");
    std::optional<std::string> copy = DbBackup(config(""), db).save();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(fs::is_empty("data/temp"));
    // The bytes are written out and opened again to show that they form a complete database.
    const std::string file = dir.write("copy.db", *copy);
    EXPECT_EQ(sqlite(file, "select group_concat(n) from Job;"), "1,2,3\n");
}

TEST_F(DownloadTest, TheStartMakesTheTemporaryAndBackupFoldersOrSaysWhyNot)
{
    createBackupFolders(config("backups/nightly/dravo.db"));
    EXPECT_TRUE(fs::is_directory("data/temp"));
    EXPECT_TRUE(fs::is_directory("backups/nightly"));
    EXPECT_TRUE(DbBackup(config(""), db).save());
    createBackupFolders(config("")); // every folder there already: nothing to do

    // A file where the folder belongs is reported with the folder's name.
    dir.write("blocked", "");
    // Caught by hand rather than with EXPECT_THROW, since the message must be examined too.
    try {
        createBackupFolders(config("blocked/dravo.db"));
        FAIL() << "a file stood where the folder belongs";
    } catch (const base::SystemError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create the folder blocked: "),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(DownloadTest, RestoreSwitchesTheLiveDatabaseAndRefusesWhatIsNoDatabase)
{
    const std::string other = dir / "other.db";
    sqlite(other, "create table Job (n integer); insert into Job values (9);");
    DbBackup(config(""), db).restore(readFile(other));
    {
        // Reads through the same `db` object as before the restore, which shows that the running
        // program sees the new content. The block ends this access before the next restores.
        store::DbAccess access(db);
        store::Statement count(access, "select group_concat(n) from Job");
        count.step();
        EXPECT_EQ(count.column(0).text(), "9");
    }

    std::string damaged = readFile(other);
    // Spares the first 100 bytes, the SQLite file header, so the file still looks like a database
    // and only a check of its content can tell that it is broken.
    damaged.replace(100, 200, std::string(200, '\xff'));
    // An empty file opens as an empty database, but restoring it would wipe the live one.
    for (const std::string& bad : {std::string("not a database at all"), damaged, std::string(),
                                   readFile(other).substr(0, 4096)})
        EXPECT_ANY_THROW(DbBackup(config(""), db).restore(bad));
    store::DbAccess access(db);
    store::Statement count(access, "select group_concat(n) from Job");
    count.step();
    EXPECT_EQ(count.column(0).text(), "9");
    // Nothing is left of the restore: the live file, its lock, and its log while it is open.
    const std::set<std::string> live{".db", ".lock", ".db-wal", ".db-shm"};
    // extension() starts at the last dot, so "x.db-wal" gives ".db-wal". Entries of the set may be
    // absent, but no others may appear.
    for (const auto& entry : fs::directory_iterator(dir.path() / "db"))
        EXPECT_TRUE(live.contains(entry.path().extension())) << entry.path();
}

} // namespace
} // namespace dravo::ops
