/*
 * Opens one SQLite database file, runs transactions on it in access blocks, and copies, switches
 * or replaces the file while the program runs. Write blocks take turns on the main connection
 * under `mutex_`; with a write-ahead log, read blocks and blob streams use connections of their
 * own from a small pool. Whoever uses such a connection holds the gate `connectionInUse_` shared,
 * and closing the file takes it exclusively. The gate comes before `mutex_`; the reverse order can
 * deadlock. Statements and blob values work on the connection of the block they are made from and
 * must end before it does.
 */
#include "store/database.h"

#include "base/config.h"
#include "base/log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace dravo::store {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("dbmod");
}

// Kept as a plain count so that an atomic integer can hold it. `lastAccess` reads the count back
// as microseconds, so the time point must go on ticking in that unit.
std::int64_t nowMicros()
{
    return base::DateTime::now().timePoint().time_since_epoch().count();
}

/// The driver names of the configuration must name the one driver built in.
void requireBuiltIn(std::string_view key, std::string_view name, std::string_view entity)
{
    // The last dot divides module from entity: "sqlite3.connect" gives "sqlite3" and "connect",
    // while "a.b.connect" gives the module "a.b" and ends in the ImportError.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        throw base::ValueError(std::string(key) + ": \"" + std::string(name) +
                               "\" is no dotted name");
    if (name.substr(0, dot) != "sqlite3")
        throw base::ImportError(std::string(key) + ": no module named \"" +
                                std::string(name.substr(0, dot)) + "\"");
    if (name.substr(dot + 1) != entity)
        throw base::KeyError(std::string(key) + ": module sqlite3 has no \"" +
                             std::string(name.substr(dot + 1)) + "\"");
}

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

/// Throws the error of SQLite's result code `rc` (extended or not) with `message`.
[[noreturn]] void raise(int rc, const std::string& message)
{
    // An extended code carries its primary code in the low byte, so 517 (a kind of busy) is masked
    // to 5. The mask lets callers pass either form and still have a full disk told apart.
    if ((rc & 0xff) == SQLITE_FULL)
        throw DiskFullError(message);
    throw DatabaseError(message);
}

/// The result of `pragma quick_check` on `file`, opened for reading only: "ok" for a sound
/// database. DatabaseError when the file does not open or is no database at all.
std::string quickCheck(const std::string& file)
{
    // SQLite takes an empty file for an empty database; put in place it would wipe the live one.
    std::error_code ec;
    // For a missing file `file_size` yields an error and a huge value, not 0, so that case passes
    // on to the open below, which reports it.
    if (fs::file_size(file, ec) == 0 && !ec)
        throw DatabaseError(file + " is empty: no database");
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite may hand out a handle even when opening fails, so it gets its owner before `rc` is
    // looked at.
    Connection db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw DatabaseError("Cannot open " + file + ": " + sqlite3_errstr(rc));
    sqlite3_stmt* stmt = nullptr;
    // Opening does not read the file yet. A file that is no database is found out here or at the
    // first step, hence the same message in both places.
    rc = sqlite3_prepare_v2(raw, "pragma quick_check", -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
    if (rc != SQLITE_OK)
        throw DatabaseError(file + " is no database: " + sqlite3_errmsg(raw));
    std::string result;
    // A sound file answers one row, "ok". A damaged one may answer several, which are joined as
    // "first; second", so callers need only compare with "ok".
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        result += result.empty() ? "" : "; ";
        result += text ? reinterpret_cast<const char*>(text) : "";
    }
    if (rc != SQLITE_DONE)
        throw DatabaseError(file + " is no database: " + sqlite3_errmsg(raw));
    return result;
}

/// The single text that `sql` answers on `db`.
std::string pragmaText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
    // The result of the step replaces `rc`, so the tests below see whichever of the two calls
    // failed. Only the first row is read; a null or a missing row gives the empty text.
    if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    if (rc == SQLITE_DONE)
        return "";
    raise(rc, std::string(sql) + ": " + sqlite3_errmsg(db));
}

/// Puts the database into write-ahead logging, which stays with the file, and makes every
/// commit reach the disk before it returns: a commit is one append to the log and one flush,
/// and readers go on reading the last committed state while it runs.
bool useWriteAheadLog(sqlite3* db)
{
    const std::string mode = pragmaText(db, "pragma journal_mode = wal");
    if (mode != "wal")
        log().warning("The database keeps its journal mode {}: no write-ahead log", mode);
    pragmaText(db, "pragma synchronous = full");
    return mode == "wal";
}

/// The read block that a thread has open on a database, with its nesting.
struct OpenRead {
    // One entry serves one database on one thread, however deep the blocks are nested: three
    // nested read blocks share `handle`, and `depth` is 3.
    const Database* db;
    sqlite3* handle;
    int depth;
};
// Being per thread, the list needs no lock, but a read block must end on the thread that began it:
// its destructor looks for the entry here.
thread_local std::vector<OpenRead> openReads;

// The pointer lasts only until `openReads` next grows or shrinks, so use it at once and do not
// store it.
OpenRead* openReadOf(const Database* db)
{
    for (OpenRead& open : openReads)
        if (open.db == db)
            return &open;
    return nullptr;
}

/// Ends the transaction of a finished block on `h` after resetting its statements. The
/// failure text is empty when the commit went through; a failed commit is rolled back.
std::string commitOn(sqlite3* h, int& failed)
{
    // A statement left in the middle of its rows is still running and can make the commit fail or
    // keep the read state open. The reset ends it without freeing it; its owner still finalizes
    // it.
    for (sqlite3_stmt* s = sqlite3_next_stmt(h, nullptr); s; s = sqlite3_next_stmt(h, s))
        sqlite3_reset(s);
    // Autocommit is on when no transaction is open. There is nothing to commit then, and `failed`
    // keeps the caller's value.
    if (sqlite3_get_autocommit(h) != 0)
        return {};
    failed = sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
    if (failed == SQLITE_OK)
        return {};
    // The message is copied first because the rollback sets the connection's error text anew.
    std::string failure = std::string("Commit failed: ") + sqlite3_errmsg(h);
    // Without the rollback the connection would stay inside the failed transaction, and the next
    // block's "begin" on it would fail.
    sqlite3_exec(h, "rollback", nullptr, nullptr, nullptr);
    return failure;
}

// Runs any statement whose rows do not matter; the read block also uses it for the query that
// fixes its snapshot. SQLite allocates the error text, so it is copied and freed before `raise`
// leaves the function.
void begin(sqlite3* h, const char* sql)
{
    char* error = nullptr;
    if (int rc = sqlite3_exec(h, sql, nullptr, nullptr, &error); rc != SQLITE_OK) {
        std::string message = error ? error : "begin failed";
        sqlite3_free(error);
        raise(rc, message);
    }
}

} // namespace

// The lock has a file of its own because switching renames the database file, and a lock on that
// file would move away with it.
std::string lockFileOf(const std::string& primaryFile)
{
    return primaryFile + ".lock";
}

DatabaseSettings DatabaseSettings::fromConfig(const base::Config& config)
{
    requireBuiltIn("database.connect", config.text("database.connect"), "connect");
    requireBuiltIn("database.rowFactory", config.text("database.rowFactory"), "Row");
    DatabaseSettings s;
    s.primaryFile = config.text("database.primaryFile");
    s.backupFile = config.text("database.backupFile");
    const base::Json& parms = config.at("database.connectParms");
    if (!parms.isObject())
        throw base::TypeError("database.connectParms must be an object");
    // An unknown name is refused, not skipped, so a misspelling such as "timeOut" stops the start
    // instead of leaving the default time-out in force unnoticed.
    for (const auto& [name, value] : parms.members()) {
        if (name == "database")
            s.file = value.text();
        else if (name == "timeout")
            s.busyTimeoutSeconds = value.asReal();
        else
            throw base::ValueError("database.connectParms: unknown parameter \"" + name + "\"");
    }
    if (s.file.empty())
        throw base::ValueError("database.connectParms.database names no file");
    return s;
}

DatabaseSettings DatabaseSettings::forReading(const base::Config& config)
{
    DatabaseSettings s = fromConfig(config);
    s.readOnly = true;
    return s;
}

Database::Database(DatabaseSettings settings)
    : settings_(std::move(settings)), lastAccessMicros_(nowMicros())
{
}

// Waits for read blocks, copies and kept streams through the gate, then for a running write block,
// in the same order as the other closers.
Database::~Database()
{
    std::unique_lock idle(connectionInUse_);
    std::lock_guard lock(mutex_);
    closeLocked();
}

// Newcomers wait as soon as a closer waits, so a steady flow of readers cannot keep it out. For
// the same reason a thread that holds the gate must not take it again: it would wait for the
// closer, and the closer for it. The gate counts users without noting their threads, so a stream
// may take it on one thread and let go on another, which std::shared_mutex does not allow.
void Database::ConnectionGate::lock_shared()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closing_ && closersWaiting_ == 0; });
    ++users_;
}

void Database::ConnectionGate::unlock_shared()
{
    std::lock_guard lock(mutex_);
    // Closers and users wait on the same condition variable with different tests, so all of them
    // are woken.
    if (--users_ == 0)
        changed_.notify_all();
}

void Database::ConnectionGate::lock()
{
    std::unique_lock lock(mutex_);
    // Announced before the callback runs: `lock_shared` now blocks, and `closerWaiting` tells a
    // stream that has just taken a connection to give it up.
    ++closersWaiting_;
    if (closerWaits_) {
        // From here on no user comes in; those that keep the gate between uses let go of it.
        lock.unlock();
        // Called without the gate's own mutex, since users that let go here come through
        // `unlock_shared`, which takes it.
        closerWaits_();
        lock.lock();
    }
    // With two closers, the second waits here until the first has cleared `closing_`. Both changes
    // below happen under one lock, so no user slips in between them.
    changed_.wait(lock, [this] { return !closing_ && users_ == 0; });
    --closersWaiting_;
    closing_ = true;
}

void Database::ConnectionGate::unlock()
{
    std::lock_guard lock(mutex_);
    closing_ = false;
    changed_.notify_all();
}

bool Database::ConnectionGate::closerWaiting()
{
    std::lock_guard lock(mutex_);
    return closersWaiting_ > 0;
}

// Takes `streamsMutex_` and then, within `rest`, the lock of each stream. Code that holds a
// stream's lock must therefore not ask for `streamsMutex_`.
void Database::releaseStreams()
{
    std::lock_guard lock(streamsMutex_);
    for (BlobStream* stream : streams_)
        stream->rest();
}

// Marks the open streams on this value, so that their next search of the row reports it gone even
// if the new value has the same row id and size. A read through a connection already kept goes on
// with its old snapshot.
void Database::valueChanging(const char* table, std::string_view key)
{
    std::lock_guard lock(streamsMutex_);
    for (BlobStream* stream : streams_)
        if (std::string_view(stream->table_) == table && stream->key_ == key)
            stream->changed_ = true;
}

// A block of this thread holds the gate or the write turn. Waiting for the gate exclusively from
// inside it could mean waiting for itself, so callers check this before they lock anything.
void Database::requireOutsideBlocks(const char* what) const
{
    if (writer_.load() == std::this_thread::get_id() || openReadOf(this))
        throw base::ValueError(std::string(what) + " inside an access block");
}

base::DateTime Database::lastAccess() const
{
    return base::DateTime(std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::microseconds(lastAccessMicros_.load())));
}

void Database::lockFileLocked()
{
    // The lock is held from the first opening until `closeLocked`; a later call finds it and
    // returns.
    if (lockFd_)
        return;
    const std::string path = lockFileOf(settings_.primaryFile);
    // A reader creates nothing: without a lock file no tool has ever switched this database.
    base::UniqueFd fd(settings_.readOnly
                          ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                          : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        if (settings_.readOnly && errno == ENOENT)
            return;
        throw base::SystemError("Cannot open " + path + ": " + std::strerror(errno));
    }
    // A tool holds the lock only while it moves the files: wait for it as for a busy database.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<int>(settings_.busyTimeoutSeconds * 1000));
    // The lock is shared, so several programs can have the database open together; only an
    // exclusive holder makes them wait. A time-out of 5 seconds gives a deadline 5000 ms ahead,
    // tried about every 20 ms. With a time-out of 0 there is still one try before the error.
    while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw base::SystemError("Cannot lock " + path + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw DatabaseError("The database " + settings_.primaryFile +
                                " is being switched by another program");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lockFd_ = std::move(fd);
}

// Call it with `mutex_` held. It does nothing when the file is open, so blocks may call it each
// time.
void Database::openLocked()
{
    if (handle_)
        return;
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (settings_.readOnly) {
        flags |= SQLITE_OPEN_READONLY;
        lockFileLocked();
    } else {
        fs::path parent = fs::path(settings_.file).parent_path();
        if (!parent.empty())
            fs::create_directories(parent);
        // The lock comes before the look at the files: without it, a switch by another program
        // could be caught between its two renames and mistaken for an interrupted one.
        lockFileLocked();

        // A rotation that stopped between its two renames leaves only the backup.
        std::error_code ec;
        if (!fs::exists(settings_.primaryFile, ec) && fs::exists(settings_.backupFile, ec))
            fs::rename(settings_.backupFile, settings_.primaryFile);
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(settings_.file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError("Cannot open database " + settings_.file + ": " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(settings_.busyTimeoutSeconds * 1000));
    bool logged = false;
    if (!settings_.readOnly) {
        try {
            logged = useWriteAheadLog(db);
        } catch (...) {
            sqlite3_close_v2(db);
            throw;
        }
    }
    handle_ = db;
    writeAheadLog_ = logged;
}

void Database::checkpointLocked()
{
    if (!handle_ || !writeAheadLog_)
        return;
    int logFrames = 0;
    int written = 0;
    // Moves the whole log into the main file and cuts the log to nothing, so the main file is
    // complete when it is renamed alone.
    int rc = sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                       &written);
    if (rc != SQLITE_OK)
        raise(rc, "Cannot write the log of " + settings_.file +
                      " back into it: " + sqlite3_errmsg(handle_));
}

// Returns null without a write-ahead log, and the caller must then use the main connection. The
// caller holds the gate shared, which keeps `writeAheadLog_` and the file in place, and returns
// the connection with `giveBackReader`.
sqlite3* Database::takeReader()
{
    if (!writeAheadLog_)
        return nullptr;
    {
        std::lock_guard lock(readersMutex_);
        if (!idleReaders_.empty()) {
            sqlite3* reader = idleReaders_.back();
            idleReaders_.pop_back();
            return reader;
        }
    }
    // Opened outside `readersMutex_`, so a slow open does not hold up threads that take or return
    // idle connections.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(settings_.file.c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError("Cannot open database " + settings_.file + " for reading: " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(settings_.busyTimeoutSeconds * 1000));
    return db;
}

void Database::giveBackReader(sqlite3* reader)
{
    {
        std::lock_guard lock(readersMutex_);
        // Bounds only the idle connections, not those in use: a burst of readers may open more,
        // and the surplus is closed as it comes back.
        if (idleReaders_.size() < kMaxIdleReaders) {
            idleReaders_.push_back(reader);
            return;
        }
    }
    sqlite3_close_v2(reader);
}

// The caller holds connectionInUse_ exclusively, so that no copy or reader uses a closed
// connection, and then mutex_.
void Database::closeLocked(bool writeBack)
{
    if (handle_) {
        // Comes first because it can throw: the connections are then all still open and the
        // database remains usable.
        if (writeBack)
            checkpointLocked();
        {
            std::lock_guard lock(readersMutex_);
            for (sqlite3* reader : idleReaders_)
                sqlite3_close_v2(reader);
            idleReaders_.clear();
        }
        writeAheadLog_ = false;
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
    }
    // Let go last, after the connections are closed, so another program that waits for the lock
    // finds the file out of use here.
    lockFd_.reset();
}

void Database::switchTo(const std::string& fileName)
{
    log().debug("Switching database to {}", fileName);
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec))
        throw base::SystemError("Switching database: no file " + fileName);

    requireOutsideBlocks("Switching database");
    std::unique_lock idle(connectionInUse_);
    std::lock_guard lock(mutex_);
    if (settings_.readOnly)
        throw base::ValueError("Switching a read-only database");
    closeLocked(true);
    // Row ids and sizes may agree by chance between two files. The new number makes streams found
    // in the old file report their value as gone.
    ++fileGeneration_;
    // The result is not looked at: having no earlier backup is normal, and the rename below sets
    // `ec` anew.
    fs::remove(settings_.backupFile, ec);
    fs::rename(settings_.primaryFile, settings_.backupFile, ec);
    if (ec)
        throw base::SystemError("Switching database: cannot move " + settings_.primaryFile + ": " +
                                ec.message());
    fs::rename(fileName, settings_.primaryFile, ec);
    if (ec) {
        log().error("Switching database: cannot move {} into place: {}", fileName, ec.message());
        std::error_code back;
        fs::rename(settings_.backupFile, settings_.primaryFile, back);
        if (back)
            throw base::SystemError("Switching database: cannot restore " + settings_.primaryFile +
                                    ": " + back.message());
        log().error("Database switch aborted. Old database reactivated.");
        throw base::SystemError("Switching database to " + fileName + " failed: " + ec.message());
    }
    // The database stays closed here; the next access block opens the file now in place.
    log().debug("Database switched");
}

void Database::copyOnline(const std::string& file, std::chrono::milliseconds retryPause)
{
    // Inside a write block of this thread the turn is held already, and taking the gate after
    // it would break their order; inside a read block the thread holds the gate.
    if (writer_.load() == std::this_thread::get_id())
        throw base::ValueError("Copying the database inside a write block");
    std::shared_lock<ConnectionGate> inUse;
    // In a read block the thread already holds the gate, and taking it again could block behind a
    // waiting closer for ever.
    if (!openReadOf(this))
        inUse = std::shared_lock(connectionInUse_);
    sqlite3* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        openLocked();
        source = handle_;
    }
    // A read connection copies one committed state in one pass, whatever writers do meanwhile.
    sqlite3* reader = takeReader();
    // Declared after `inUse`, so it is destroyed first: the connection is back in the pool before
    // the gate opens. A null reader never reaches the deleter.
    std::unique_ptr<sqlite3, std::function<void(sqlite3*)>> readerBack(
        reader, [this](sqlite3* r) { giveBackReader(r); });
    if (reader)
        source = reader;
    sqlite3* raw = nullptr;
    // There is no create flag, so the target file must exist already; an empty one will do.
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Connection target(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw DatabaseError("Cannot open backup file " + file + ": " + sqlite3_errstr(rc));
    sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source, "main");
    if (!backup)
        throw DatabaseError("Cannot back up to " + file + ": " + sqlite3_errmsg(raw));
    do {
        // With a reader, -1 copies all pages in one step. On the main connection the copy goes
        // 1000 pages at a time, so a database of 2500 pages takes three steps and writers get
        // turns in between.
        rc = sqlite3_backup_step(backup, reader ? -1 : 1000);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            std::this_thread::sleep_for(retryPause);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Called whatever the loop ended with, because it frees the backup. `rc` is tested first, as
    // it names the failure of the copying itself.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DatabaseError("Backup to " + file + " failed: " + sqlite3_errstr(rc));
    if (finished != SQLITE_OK)
        throw DatabaseError("Backup to " + file + " failed: " + sqlite3_errmsg(raw));
    // The copy took the live file's mode; as a file of its own it needs no log beside it.
    if (pragmaText(raw, "pragma journal_mode = delete") != "delete")
        throw DatabaseError("Backup to " + file + " keeps a write-ahead log");
}

void Database::replaceWith(const std::string& fileName)
{
    // The check reads the whole file, so it runs before the gate is taken and users are not held
    // up by it. A bad file ends here with the live database untouched.
    const std::string check = quickCheck(fileName);
    if (check != "ok")
        throw DatabaseError(fileName + " fails its check: " + check);

    requireOutsideBlocks("Replacing the database");
    std::unique_lock idle(connectionInUse_); // read blocks and copies end first
    std::lock_guard lock(mutex_);            // then the write block that runs
    if (settings_.readOnly)
        throw base::ValueError("Replacing a read-only database");
    log().info("Replacing database {} with {}", settings_.file, fileName);
    closeLocked(true);
    ++fileGeneration_;
    std::error_code ec;
    // The rename replaces the live file in one step, so there is no moment without a database. Its
    // error is kept until the reopening is done.
    fs::rename(fileName, settings_.file, ec);
    openLocked(); // the new file, or the old one when the rename failed
    if (ec)
        throw base::SystemError("Cannot put " + fileName + " in place of " + settings_.file + ": " +
                                ec.message());
}

// ---- DbAccess ----

DbAccess::DbAccess(Database& db, Access access) : DbAccess(db, access, nullptr) {}

DbAccess::DbAccess(Database& db, Access access, const std::function<void()>& atSnapshot)
    : db_(db), uncaught_(std::uncaught_exceptions())
{
    // A read inside this thread's own write block goes on to the main connection, where it sees
    // the rows not yet committed. A read-only database goes there too, as it is never opened with
    // a log here.
    if (access == Access::read && !db_.settings_.readOnly &&
        db_.writer_.load() != std::this_thread::get_id()) {
        if (OpenRead* open = openReadOf(&db_)) {
            // A nested read block joins the outer one's transaction and so sees the same state,
            // even if a commit came in between. It must not take the gate again.
            handle_ = open->handle;
            ++open->depth;
            reading_ = true;
            if (atSnapshot)
                atSnapshot();
            return;
        }
        // Taken before `writeAheadLog_` is read, because a closer resets that flag. If there is no
        // log, the guard lets go at the end of this branch and the block waits for its turn below.
        std::shared_lock inUse(db_.connectionInUse_);
        if (!db_.writeAheadLog_) {
            std::lock_guard lock(db_.mutex_); // the first block of all opens the file
            db_.openLocked();
        }
        if (sqlite3* reader = db_.takeReader()) {
            try {
                begin(reader, "begin");
                if (atSnapshot) {
                    // The first read fixes the state the block sees; in the write turn no
                    // commit is under way, so each comes wholly before it or after it.
                    std::lock_guard turn(db_.mutex_);
                    begin(reader, "select count(*) from sqlite_schema");
                    atSnapshot();
                }
                openReads.push_back({&db_, reader, 1});
            } catch (...) {
                db_.giveBackReader(reader);
                throw;
            }
            inUse.release(); // held until the block ends
            handle_ = reader;
            reading_ = true;
            return;
        }
    }
    // Each nested block locks the mutex once more and its destructor unlocks it once. Only the
    // outermost, at depth 0, begins a transaction; the inner ones belong to it.
    db_.mutex_.lock();
    if (db_.depth_ == 0) {
        try {
            db_.openLocked();
            // Take the write lock at the start: a deferred transaction that later wants to
            // write while another process (the user tool) writes fails at once, without
            // waiting out the busy time-out. A reader cannot take it and needs none.
            begin(db_.handle_, db_.settings_.readOnly ? "begin" : "begin immediate");
        } catch (...) {
            db_.mutex_.unlock();
            throw;
        }
        // Set after the transaction has begun, so other methods can tell without a lock whether
        // this thread is the writer.
        db_.writer_ = std::this_thread::get_id();
    }
    ++db_.depth_;
    handle_ = db_.handle_;
    if (atSnapshot)
        atSnapshot();
}

// The outermost block commits however it is left, also while an exception passes through; an inner
// block commits nothing. The destructor may throw, since a failed commit has no other way to reach
// the caller.
DbAccess::~DbAccess() noexcept(false)
{
    std::string failure;
    int failed = SQLITE_OK;
    if (reading_) {
        OpenRead* open = openReadOf(&db_);
        if (--open->depth > 0)
            return;
        failure = commitOn(handle_, failed);
        std::erase_if(openReads, [this](const OpenRead& o) { return o.db == &db_; });
        // The connection goes back before the gate is let go. The other way round, a closer could
        // empty the pool first and leave this one open on the old file.
        db_.giveBackReader(handle_);
        db_.connectionInUse_.unlock_shared();
        if (failure.empty())
            db_.lastAccessMicros_ = nowMicros();
    } else {
        if (db_.depth_ == 1) {
            failure = commitOn(handle_, failed);
            if (failure.empty())
                db_.lastAccessMicros_ = nowMicros();
            // Cleared before the hooks run, so a hook that calls `whenCommitted` has its function
            // run at once instead of added to a list already taken.
            db_.writer_ = std::thread::id();
            std::vector<std::function<void(bool)>> hooks = std::move(db_.commitHooks_);
            db_.commitHooks_.clear();
            for (const auto& hook : hooks) {
                try {
                    // Each hook hears whether the commit went through. An exception is only
                    // logged, so the remaining hooks still run and the mutex below is still
                    // unlocked.
                    hook(failure.empty());
                } catch (const std::exception&) {
                    log().exception("After a commit");
                }
            }
        }
        --db_.depth_;
        db_.mutex_.unlock();
    }
    if (failure.empty())
        return;
    // More exceptions are in flight than when the block began, so it is being unwound; throwing
    // now would end the program. The failure is logged instead.
    if (std::uncaught_exceptions() > uncaught_) {
        log().error("{}", failure);
        return;
    }
    raise(failed, failure);
}

// Outside a write block of this thread nothing is pending, so the hook runs at once with `true`.
// Inside one it waits for the end of the outermost block.
void Database::whenCommitted(std::function<void(bool committed)> hook)
{
    if (writer_.load() != std::this_thread::get_id()) {
        hook(true);
        return;
    }
    std::lock_guard turn(mutex_); // held already: this thread is the writer
    commitHooks_.push_back(std::move(hook));
}

void DbAccess::execute(std::string_view sql)
{
    // `sqlite3_exec` needs a terminated text, which a view does not promise. It may hold several
    // statements separated by semicolons; rows they answer are dropped.
    std::string text(sql);
    char* error = nullptr;
    if (int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(handle_);
        sqlite3_free(error);
        raise(rc, message + " in: " + text);
    }
}

std::int64_t DbAccess::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(handle_);
}

// ---- Statement ----

Statement::Statement(DbAccess& access, std::string_view sql) : db_(access.handle_)
{
    // Only the first statement in `sql` is compiled. On failure SQLite leaves no statement behind,
    // so the throw, after which the destructor does not run, loses nothing.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string(sqlite3_errmsg(db_)) + " in: " + std::string(sql));
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

void Statement::fail(int rc) const
{
    const char* sql = sqlite3_sql(stmt_);
    raise(rc, std::string(sqlite3_errmsg(db_)) + " in: " + (sql ? sql : ""));
}

// Indexes count from 1. Text and bytes are copied by SQLite, so `value` may go away before the
// statement runs.
Statement& Statement::bind(int index, const Value& value)
{
    int rc = SQLITE_OK;
    switch (value.kind()) {
    case Value::Kind::Null:
        rc = sqlite3_bind_null(stmt_, index);
        break;
    case Value::Kind::Integer:
        rc = sqlite3_bind_int64(stmt_, index, value.integer());
        break;
    case Value::Kind::Real:
        rc = sqlite3_bind_double(stmt_, index, value.real());
        break;
    case Value::Kind::Text:
        rc = sqlite3_bind_text64(stmt_, index, value.text().data(), value.text().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case Value::Kind::Bytes:
        rc = sqlite3_bind_blob64(stmt_, index, value.text().data(), value.text().size(),
                                 SQLITE_TRANSIENT);
        break;
    case Value::Kind::DateTime: {
        // Stored as text, so `column` gives it back as a text value, not as a date. The local
        // string dies with this case, which the copy allows for.
        std::string text = value.dateTime().toText();
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    }
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

// Unlike `bind`, this takes no copy, which spares the memory for large content: `data` must stay
// alive and unchanged until the statement is finalized or the parameter bound anew.
Statement& Statement::bindBytes(int index, std::string_view data)
{
    int rc = sqlite3_bind_blob64(stmt_, index, data.data(), data.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

// Steps to the end and drops the rows, so a statement that answers rows is completed too.
void Statement::run()
{
    while (step()) {
    }
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

std::string_view Statement::columnName(int column) const
{
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// The view points into SQLite's memory for the current row and ends with the next step, so copy
// what must last. A null and an empty value both give an empty view; `columnIsNull` tells them
// apart.
std::string_view Statement::columnBytes(int column) const
{
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

Value Statement::column(int column) const
{
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return Value(std::string(reinterpret_cast<const char*>(text), size));
    }
    case SQLITE_BLOB:
        return Value::bytes(std::string(columnBytes(column)));
    default:
        return Value();
    }
}

// ---- BlobValue ----

BlobValue::BlobValue(DbAccess& access, const char* table, const char* column, std::int64_t rowid,
                     bool writing)
    : db_(access.handle_)
{
    // The handle works on the value in place, which must already exist in its full length: writing
    // cannot make it longer or shorter.
    if (int rc = sqlite3_blob_open(db_, "main", table, column, rowid, writing ? 1 : 0, &blob_);
        rc != SQLITE_OK) {
        std::string message = std::string("Cannot open the value of ") + table + "." + column +
                              ": " + sqlite3_errmsg(db_);
        // The destructor does not run when the constructor throws, so the handle is closed here,
        // after the message has been copied.
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        raise(rc, message);
    }
}

BlobValue::~BlobValue()
{
    sqlite3_blob_close(blob_);
}

void BlobValue::fail(int rc) const
{
    raise(rc, std::string("Blob value: ") + sqlite3_errmsg(db_));
}

std::size_t BlobValue::size() const
{
    return static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
}

void BlobValue::read(std::size_t offset, char* out, std::size_t size) const
{
    if (int rc = sqlite3_blob_read(blob_, out, static_cast<int>(size), static_cast<int>(offset));
        rc != SQLITE_OK)
        fail(rc);
}

// With a value of 10 bytes, 3 bytes at offset 8 fail and write nothing, while 2 bytes fit. A
// change to the row by other means also makes later calls on this handle fail.
void BlobValue::write(std::size_t offset, std::string_view data)
{
    if (int rc = sqlite3_blob_write(blob_, data.data(), static_cast<int>(data.size()),
                                    static_cast<int>(offset));
        rc != SQLITE_OK)
        fail(rc);
}

// ---- BlobStream ----

BlobStream::BlobStream(Database& db, const char* table, const char* column, const char* keyColumn,
                       std::string key)
    : db_(db), table_(table), column_(column), keyColumn_(keyColumn), key_(std::move(key))
{
    // The list keeps the bare address of the stream, by which closers and writers reach it, so the
    // object must stay where it is until its destructor removes it.
    std::lock_guard lock(db_.streamsMutex_);
    db_.streams_.push_back(this);
}

BlobStream::~BlobStream()
{
    {
        std::lock_guard lock(db_.streamsMutex_);
        // Removed before anything else goes: a `releaseStreams` under way holds the same lock and
        // is waited for, and a later one no longer finds this stream.
        std::erase(db_.streams_, this);
    }
    rest();
}

// The first successful search records row, size and file generation; later ones only compare with
// them. If row 7 with 5000 bytes was found and the key now has row 9, the answer is false, so no
// reader gets pieces of two different contents.
bool BlobStream::findOn(sqlite3* conn)
{
    const std::string sql = std::string("select rowid, typeof(") + column_ + "), length(" +
                            column_ + ") from " + table_ + " where " + keyColumn_ + "=?";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(stmt, 1, key_.data(), static_cast<int>(key_.size()),
                               SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        raise(rc, "Cannot find the value of " + key_ + ": " + sqlite3_errmsg(conn));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // A null (a slot not filled yet) or a text is no byte value, so the stream treats it as
    // missing.
    if (!type || std::string_view(type) != "blob")
        return false;
    const std::int64_t rowid = sqlite3_column_int64(stmt, 0);
    const auto size = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 2));
    if (!found_) {
        rowid_ = rowid;
        size_ = size;
        generation_ = db_.fileGeneration_.load();
        found_ = true;
        return true;
    }
    // A value written anew has a row of its own, or took the place of one that the store removed
    // (which it said), and a restored file is another database.
    return !changed_ && rowid == rowid_ && size == size_ &&
           generation_ == db_.fileGeneration_.load();
}

bool BlobStream::readOn(sqlite3* conn, std::uint64_t offset, char* out, std::size_t size)
{
    // Without a kept snapshot the value may change between two reads, so it is looked up and
    // compared anew for each piece.
    if (!findOn(conn))
        return false;
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(conn, "main", table_, column_, rowid_, 0, &blob);
    if (rc == SQLITE_OK)
        rc = sqlite3_blob_read(blob, out, static_cast<int>(size), static_cast<int>(offset));
    // Copied before the handle is closed, which can set the connection's error text anew.
    std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(conn);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        raise(rc, "Cannot read the value of " + key_ + ": " + message);
    return true;
}

BlobStream::Kept BlobStream::keep(std::unique_lock<std::mutex>& lock)
{
    // Waiting for the gate with the stream's lock held would deadlock: the gate stays shut while a
    // closer waits, and the closer's `rest` needs this lock. It is taken again before the function
    // returns normally.
    lock.unlock();
    // The gate before the stream's own lock, as every user of a connection takes it.
    std::shared_lock inUse(db_.connectionInUse_);
    if (!db_.writeAheadLog_ && !db_.settings_.readOnly) {
        std::lock_guard turn(db_.mutex_); // the first use of all opens the file
        db_.openLocked();
    }
    lock.lock();
    // Beyond the streams that may keep a connection, each read is a block of its own.
    if (db_.keptStreams_.fetch_add(1) >= Database::kMaxKeptStreams) {
        --db_.keptStreams_;
        return Kept::noLog;
    }
    sqlite3* conn = db_.takeReader();
    if (!conn) {
        --db_.keptStreams_;
        return Kept::noLog;
    }
    try {
        // The transaction stays open as long as the connection is kept, so reads in that time see
        // one committed state without searching for the row again.
        begin(conn, "begin");
        if (!findOn(conn)) {
            sqlite3_exec(conn, "rollback", nullptr, nullptr, nullptr);
            db_.giveBackReader(conn);
            --db_.keptStreams_;
            return Kept::gone;
        }
        if (int rc = sqlite3_blob_open(conn, "main", table_, column_, rowid_, 0, &blob_);
            rc != SQLITE_OK) {
            std::string message = sqlite3_errmsg(conn);
            sqlite3_blob_close(blob_);
            blob_ = nullptr;
            raise(rc, "Cannot open the value of " + key_ + ": " + message);
        }
    } catch (...) {
        // Undoes what was taken so far; the gate is let go by `inUse`, which has not been released
        // yet at this point.
        sqlite3_exec(conn, "rollback", nullptr, nullptr, nullptr);
        db_.giveBackReader(conn);
        --db_.keptStreams_;
        throw;
    }
    inUse.release(); // kept with the read, until it is let go
    conn_ = conn;
    keptSince_ = std::chrono::steady_clock::now();
    return Kept::kept;
}

void BlobStream::releaseLocked()
{
    // Makes a second call harmless, so `rest` may come at any time, also from another thread.
    if (!conn_)
        return;
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    // Nothing was written: ending the transaction cannot fail in a way that matters here.
    sqlite3_exec(conn_, "rollback", nullptr, nullptr, nullptr);
    db_.giveBackReader(conn_);
    conn_ = nullptr;
    --db_.keptStreams_;
    // The counterpart of `inUse.release()` in `keep`. It comes last because a waiting closer may
    // go on at once, and by then the connection must be back in the pool.
    db_.connectionInUse_.unlock_shared();
}

void BlobStream::rest()
{
    std::lock_guard lock(mutex_);
    releaseLocked();
}

bool BlobStream::open()
{
    std::unique_lock lock(mutex_);
    switch (keep(lock)) {
    case Kept::kept:
        // A closer may have called `rest` while `keep` was between its locks and found nothing to
        // release. Without this test it would wait for an idle stream that nobody reads.
        if (db_.connectionInUse_.closerWaiting())
            releaseLocked();
        return true;
    case Kept::gone:
        return false;
    case Kept::noLog:
        break;
    }
    // The block below takes the gate, which must not happen with the stream's lock held, as in
    // `keep`.
    lock.unlock();
    DbAccess access(db_, Access::read); // reads take turns with the writers
    return findOn(access.handle_);
}

bool BlobStream::read(std::uint64_t offset, char* out, std::size_t size)
{
    // Subtracting avoids the overflow that `offset + size` could have. With a size of 10, offset 8
    // allows 2 bytes and refuses 3; offset 10 allows only 0. What passes also fits the casts to
    // int, as an SQLite value is shorter than 2 GiB.
    if (!found_ || offset > size_ || size > size_ - offset)
        throw base::ValueError("Reading past the end of the value of " + key_);
    std::unique_lock lock(mutex_);
    if (!conn_) {
        switch (keep(lock)) {
        case Kept::kept:
            break;
        case Kept::gone:
            return false;
        case Kept::noLog: {
            lock.unlock();
            DbAccess access(db_, Access::read);
            return readOn(access.handle_, offset, out, size);
        }
        }
    }
    if (int rc = sqlite3_blob_read(blob_, out, static_cast<int>(size), static_cast<int>(offset));
        rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(conn_);
        // Let go before throwing, so the next read starts with a fresh connection and a new search
        // for the row.
        releaseLocked();
        raise(rc, "Cannot read the value of " + key_ + ": " + message);
    }
    // A closer that waits gets the gate now; a fast reader finds its place again now and then,
    // so that no read holds off a checkpoint of the log for long.
    if (db_.connectionInUse_.closerWaiting() ||
        std::chrono::steady_clock::now() - keptSince_ >= keepAtMost)
        releaseLocked();
    return true;
}

} // namespace dravo::store
