#pragma once

#include "base/error.h"
#include "base/unique_fd.h"
#include "store/value.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace dravo::base {
class Config;
}

namespace dravo::store {

/// A statement or a commit that the database refused. The message holds SQLite's own text.
class DatabaseError : public base::Error {
public:
    using base::Error::Error;
};

/// A write for which the disk had no room (SQLite's "database or disk is full"). Unlike other
/// refusals it says nothing against the data: the same write can succeed once space returns.
class DiskFullError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

/// Where the database lives, from the section `database` of the configuration.
struct DatabaseSettings {
    /// The live database file (`database.primaryFile`).
    std::string primaryFile;
    /// The previous generation, kept by `Database::switchTo` (`database.backupFile`).
    std::string backupFile;
    /// The file that is opened (`database.connectParms.database`): the primary file.
    std::string file;
    /// How long a statement waits for another process's lock (`connectParms.timeout`, seconds).
    double busyTimeoutSeconds = 5.0;
    /// Opens the existing file for reading only, for a process beside the server (a worker)
    /// that must never change the schema or the data. Nothing is created, no rotation is
    /// recovered, and every write is refused by SQLite with a DatabaseError.
    bool readOnly = false;

    /// Reads the five keys without fallback (AttributeError naming the key). `connect` must
    /// name "sqlite3.connect" and `rowFactory` "sqlite3.Row", the one built-in driver:
    /// ValueError for a name without a point, ImportError for another module, KeyError for
    /// another entity. `connectParms` takes `database` and `timeout`; any other member, also
    /// `check_same_thread`, is a ValueError.
    static DatabaseSettings fromConfig(const base::Config& config);
    /// The same, with `readOnly` set.
    static DatabaseSettings forReading(const base::Config& config);
};

class DbAccess;
class BlobStream;

/// The lock file beside `primaryFile`. A process that has the database open holds a shared
/// `flock` on it; a tool that moves the database files takes it exclusively, so that it never
/// moves a file that a server is still writing to.
std::string lockFileOf(const std::string& primaryFile);

/// What an access block may do. Write blocks take turns on the one writing connection; read
/// blocks run beside them and beside each other, each on a read connection of its own.
enum class Access { write, read };

/// The one SQLite database of a server. The application owns it and hands it down by
/// reference; two can live in one process. The file is opened on the first access block, in
/// serialised mode with a busy time-out, and stays open. When that open fails, the next block
/// tries again. The writing connection keeps the file in write-ahead logging (the file's mode
/// from then on) with synchronous FULL: a commit has reached the disk, log and all, before the
/// block that made it ends, so a job that was answered survives a killed process or a power
/// cut. The log, "<file>-wal", and its index, "<file>-shm", belong with the file: a copy or a
/// move of the file alone misses what was committed last.
///
/// All SQL runs inside a `DbAccess` block. Write blocks go one at a time, the others wait.
/// Read blocks never wait for a write block or a commit: they read the state of the last
/// commit before their first statement, on idle read connections kept for the next block.
/// Where the file cannot keep a write-ahead log, read blocks take their turn with the writers.
/// A read-only database (see `DatabaseSettings::readOnly`) reads what the server has
/// committed; its blocks take no write lock, so they wait for a writer only while that writer
/// commits.
///
/// Threads share one Database; per thread are only its open blocks. Three locks, always taken
/// in this order and never the other way round:
///  1. the connection gate, held shared by every read block and online copy while it uses a
///     connection, and exclusively by `replaceWith`, `switchTo` and the destructor, which close
///     the connections. A thread that waits for it exclusively goes before any that comes
///     later for it shared, so a stream of overlapping reads cannot hold a restore off;
///  2. the write turn (`mutex_`), held by the write blocks of one thread at a time, and by a
///     restore or switch while it moves the file;
///  3. the list of idle read connections.
/// A `BlobStream` holds the gate shared between its reads; its own lock and the list of
/// streams come after the gate and before the write turn (see there). A closer that waits for
/// the gate first makes every stream let go of it.
/// So a write block may be opened inside a read block (gate, then turn), and a restore waits
/// for the read blocks to end without holding the turn that their inner writes need. A thread
/// inside any block of this database must not restore or switch it: ValueError.
class Database {
public:
    explicit Database(DatabaseSettings settings);
    explicit Database(const base::Config& config) : Database(DatabaseSettings::fromConfig(config))
    {
    }
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseSettings& settings() const { return settings_; }

    /// Puts the database file `fileName` in place of the live one and keeps the live one as
    /// the backup (the backup before it is deleted). The live log is first written back into
    /// the live file, so that the backup holds every commit and no log of the old file meets
    /// the new one. The next access block opens the new file.
    /// Throws SystemError, leaving everything as it was, when `fileName` does not exist; when
    /// the new file cannot be moved into place the old one is put back before it throws.
    /// ValueError on a read-only database.
    void switchTo(const std::string& fileName);

    /// Copies the live database into the existing file `file` through SQLite's online backup,
    /// without holding the access lock: blocks of other threads go on while it runs. With the
    /// write-ahead log the copy is made in one pass on a read connection, so it holds exactly
    /// the state of one commit and never waits for a writer; otherwise it goes 1000 pages a
    /// step, and a step that finds the database busy or locked (any open write block) is
    /// repeated after `retryPause`. The copy is a single file in the rollback journal mode that
    /// needs no log beside it. The connection stays open until the copy has ended. Throws
    /// DatabaseError when the copy fails; `file` then holds a partial database. ValueError
    /// inside a write block of the calling thread (see the lock order below).
    void copyOnline(const std::string& file,
                    std::chrono::milliseconds retryPause = std::chrono::milliseconds(5));

    /// Puts the database file `fileName`, which must lie in the live file's folder, in place of
    /// the live one by rename. The file must open as an SQLite database and pass
    /// `quick_check`; the connection is closed for the rename, after running copies and read
    /// blocks have ended, and its log written back and emptied first, and the connection is
    /// opened again on the new file. On any failure the old database stays in use
    /// and DatabaseError or SystemError is thrown; `fileName` is left to the caller.
    void replaceWith(const std::string& fileName);

    /// The end of the last access block whose commit succeeded (UTC); the construction time
    /// before the first one.
    base::DateTime lastAccess() const;

    /// The idle read connections kept for the next reads at most: many downloads at once must
    /// not leave as many connections (and their page caches) behind for ever.
    static constexpr std::size_t kMaxIdleReaders = 16;
    /// How many `BlobStream`s keep a read connection between their reads at once; the others
    /// read each piece in a read block of their own.
    static constexpr int kMaxKeptStreams = 16;

    /// Tells the streams of the value of `table` under `key` that it is about to be removed or
    /// written anew: they end at their next read, even where the new row takes the removed
    /// one's place with the same length. Called before the write; it takes only the list of
    /// streams, which nobody holds while waiting for the write turn, so a caller inside a
    /// write block may call it.
    void valueChanging(const char* table, std::string_view key);

    /// Runs `hook` once the write block of the calling thread has ended: with true when its
    /// commit went through, false when it was rolled back. It runs in the write turn, before
    /// the next write block of any thread begins, so that what it counts of the commit is
    /// ordered with every other commit and with the state that a read block fixes at its start
    /// (see `DbAccess`). Outside a write block it runs at once, with true. It must not wait for
    /// this database.
    void whenCommitted(std::function<void(bool committed)> hook);

private:
    friend class DbAccess;
    friend class Statement;
    friend class BlobStream;
    void openLocked();
    /// Writes the log back into the file and empties it, before the file is moved.
    void checkpointLocked();
    /// `writeBack` empties the log into the file first and throws, leaving it open, when it
    /// cannot.
    void closeLocked(bool writeBack = false);
    void lockFileLocked();
    /// An idle read connection, or a new one; nullptr when reads take turns with the writers.
    sqlite3* takeReader();
    /// Keeps `reader` for the next read, or closes it when `kMaxIdleReaders` are kept already.
    void giveBackReader(sqlite3* reader);
    /// ValueError when the calling thread is inside a block of this database, whose gate or
    /// turn a restore or switch would then wait for itself.
    void requireOutsideBlocks(const char* what) const;
    /// Makes every stream let go of the read it keeps, for a closer that waits for the gate.
    void releaseStreams();

    /// Shared by the users of connections, exclusive for closing them; a waiting closer goes
    /// first (a standard shared mutex may let overlapping readers starve it). Named as the
    /// standard lockables are, for std::shared_lock and std::unique_lock.
    class ConnectionGate {
    public:
        /// `closerWaits` runs when a closer begins to wait, before it waits, holding nothing.
        explicit ConnectionGate(std::function<void()> closerWaits)
            : closerWaits_(std::move(closerWaits))
        {
        }
        void lock_shared();
        void unlock_shared();
        void lock();
        void unlock();
        /// True while a closer waits for the users to end.
        bool closerWaiting();

    private:
        const std::function<void()> closerWaits_;
        std::mutex mutex_;
        std::condition_variable changed_;
        int users_ = 0;          // guarded by mutex_
        int closersWaiting_ = 0; // guarded by mutex_
        bool closing_ = false;   // guarded by mutex_
    };

    DatabaseSettings settings_;
    std::recursive_mutex mutex_;
    sqlite3* handle_ = nullptr; // guarded by mutex_
    int depth_ = 0;             // nesting of access blocks, guarded by mutex_
    base::UniqueFd lockFd_;     // the shared flock on lockFileOf(primaryFile), guarded by mutex_
    // Online copies and read blocks hold it shared while they use a connection; closing takes
    // it exclusively. Taken before mutex_.
    ConnectionGate connectionInUse_{[this] { releaseStreams(); }};
    // Counts the files put in place by `replaceWith` and `switchTo`: a stream kept across one
    // would read another database's value.
    std::atomic<std::uint64_t> fileGeneration_ = 0;
    std::mutex streamsMutex_;
    std::vector<BlobStream*> streams_;        // guarded by streamsMutex_
    std::atomic<int> keptStreams_ = 0;        // the streams that keep a read connection
    std::atomic<bool> writeAheadLog_ = false; // set by openLocked
    std::atomic<std::thread::id> writer_;     // the thread inside the write blocks
    std::mutex readersMutex_;
    std::vector<sqlite3*> idleReaders_; // guarded by readersMutex_
    std::atomic<std::int64_t> lastAccessMicros_;
    std::vector<std::function<void(bool)>> commitHooks_; // guarded by mutex_
};

/// One access block. A write block (the default): while it lives no other thread writes to
/// this database. The outermost block of a thread begins a transaction and commits it when it
/// ends, also when an exception leaves it (what the block wrote before the exception stays). A
/// commit that fails is rolled back; the failure is thrown from the destructor when no other
/// exception is in flight, and otherwise logged while the block's own exception goes on. A block
/// opened inside another block of the same thread joins it: only the outermost one commits.
/// Statements are made inside a block and end with it; all are reset before the commit.
///
/// A read block (`Access::read`) sees one committed state from its first statement to its
/// end, and any statement that would write is refused with a DatabaseError. Opened inside a
/// write block of the same thread it joins that block and sees its writes; a read block
/// inside a read block joins the outer one. A write block opened inside a read block is a
/// transaction of its own, unseen by the read block until that ends.
class DbAccess {
public:
    explicit DbAccess(Database& db, Access access = Access::write);
    /// The same, and `atSnapshot` runs once the state that the block sees is fixed: for a read
    /// block of its own, in the write turn (lock 2), so that every commit, and every hook of
    /// `Database::whenCommitted`, either came before it and is seen or comes after it and is
    /// not. A block that joins an outer one runs it at once.
    DbAccess(Database& db, Access access, const std::function<void()>& atSnapshot);
    ~DbAccess() noexcept(false);
    DbAccess(const DbAccess&) = delete;
    DbAccess& operator=(const DbAccess&) = delete;

    Database& database() { return db_; }
    /// Runs SQL text without parameters (one or more statements).
    void execute(std::string_view sql);
    /// The rowid of the last row that an insert of this block's connection made.
    std::int64_t lastInsertRowid() const;

private:
    friend class Statement;
    friend class BlobValue;
    friend class BlobStream;
    Database& db_;
    sqlite3* handle_ = nullptr;
    bool reading_ = false; // on a read connection of its own, not in the write blocks' turn
    int uncaught_;
};

/// A prepared statement inside an access block. Parameters count from 1.
class Statement {
public:
    Statement(DbAccess& access, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Text as text, bytes as a blob (both with their length), date-times as their text.
    Statement& bind(int index, const Value& value);
    /// Binds bytes as a blob without copying them: `data` must outlive the next `step`.
    Statement& bindBytes(int index, std::string_view data);
    /// Advances to the next row; false when there is none.
    bool step();
    /// Runs a statement that returns no rows.
    void run();

    int columnCount() const;
    std::string_view columnName(int column) const;
    /// The column of the current row as stored: text and blobs both come back as bytes, copied
    /// once out of the row into the value's own string (move it on to keep it at one copy).
    Value column(int column) const;
    /// The text or blob bytes of a column (empty for NULL).
    std::string_view columnBytes(int column) const;
    bool columnIsNull(int column) const;

private:
    [[noreturn]] void fail(int rc) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

/// One stored blob value (a column of one row), read or overwritten in place in pieces, so that
/// a large value never passes through memory whole. It belongs to its access block: made on the
/// block's connection after the row is there, and gone before the block ends, whose commit it
/// would otherwise hold up. Writing needs a write block and keeps the value's length: a value
/// is made at its full length first (`zeroblob(N)` in the insert), then filled.
class BlobValue {
public:
    /// Opens `column` of the row `rowid` of `table`. DatabaseError when there is no such row
    /// or the value is neither a blob nor a text.
    BlobValue(DbAccess& access, const char* table, const char* column, std::int64_t rowid,
              bool writing);
    ~BlobValue();
    BlobValue(const BlobValue&) = delete;
    BlobValue& operator=(const BlobValue&) = delete;

    std::size_t size() const;
    /// Copies `size` bytes from `offset` on into `out`.
    void read(std::size_t offset, char* out, std::size_t size) const;
    /// Overwrites the bytes from `offset` on with `data`, which must lie within the value.
    void write(std::size_t offset, std::string_view data);

private:
    [[noreturn]] void fail(int rc) const;
    sqlite3_blob* blob_ = nullptr;
    sqlite3* db_ = nullptr;
};

/// One stored blob value read from its start to its end over a long time, a piece at a time,
/// for a reader that may be slow (a download). Finding a place far into a large value costs a
/// walk along the value from its start, so between reads the stream keeps its read connection,
/// its transaction and its open value. It lets go of them when `rest` is called (its reader
/// takes its time), once it has kept them for `keepAtMost`, when a restore, a switch or the end
/// of the database wants the connections, and when it ends; the next `read` then opens the value
/// again where it stopped, provided it still is the same value: the same row under the same
/// key, the same length, the same database file, and no write of the store's own to that key
/// since (`Database::valueChanging`). What one stream reads comes from one committed
/// state for as long as it keeps its read; across two reads it may only ever cut short. At most
/// `Database::kMaxKeptStreams` streams keep a read at once; beyond them each read is a read
/// block of its own, which costs the walk every time but holds no connection.
///
/// One thread at a time calls `open` and `read`; `rest` and the release that a closer asks for
/// may come from any other thread. Locks, in this order: the connection gate (shared, taken
/// before the stream's own lock and kept while the read is), the database's list of streams,
/// the stream's own lock, then the write turn (only where reads take turns with writers) and
/// the list of idle read connections. A writer takes the list of streams inside its write block
/// too (`Database::valueChanging`): whoever holds that list waits for no write turn. Where the
/// file keeps no write-ahead log each read is a read block of its own.
class BlobStream {
public:
    /// How long a stream keeps one read at most, however fast its reader: long enough that
    /// finding its place again costs a small part of the time, short enough that a checkpoint
    /// of the log is never held off for long.
    static constexpr std::chrono::seconds keepAtMost{5};

    /// The value of `column` in the row of `table` whose `keyColumn` is `key`; the names are
    /// the program's own, never a visitor's.
    BlobStream(Database& db, const char* table, const char* column, const char* keyColumn,
               std::string key);
    ~BlobStream();
    BlobStream(const BlobStream&) = delete;
    BlobStream& operator=(const BlobStream&) = delete;

    /// Finds the value: false when there is none under the key, or it is no blob (text, which
    /// only a store written by hand holds). Keeps the read open for the first `read`.
    bool open();
    /// The value's length, once `open` found it.
    std::uint64_t size() const { return size_; }
    /// Copies `size` bytes from `offset` on into `out`; false, and nothing copied, when the
    /// value is no longer the one that `open` found (removed, replaced, or the database
    /// restored since). DatabaseError when the store cannot be read.
    bool read(std::uint64_t offset, char* out, std::size_t size);
    /// Lets go of the kept read until the next `read`.
    void rest();

private:
    friend class Database;
    /// The row under the key on `conn`, when it still is the value found first (or, before
    /// that, any blob); sets `rowid_` and `size_` the first time.
    bool findOn(sqlite3* conn);
    bool readOn(sqlite3* conn, std::uint64_t offset, char* out, std::size_t size);
    /// Takes the gate, a read connection and a transaction, and opens the value: `gone` when it
    /// is no longer there, `noLog` where reads take turns with the writers and nothing can be
    /// kept. The caller holds `mutex_` (let go of while the gate is taken), not the gate.
    enum class Kept { kept, gone, noLog };
    Kept keep(std::unique_lock<std::mutex>& lock);
    void releaseLocked();

    Database& db_;
    const char* table_;
    const char* column_;
    const char* keyColumn_;
    const std::string key_;
    std::int64_t rowid_ = 0;
    std::uint64_t size_ = 0;
    bool found_ = false;
    std::uint64_t generation_ = 0;
    std::atomic<bool> changed_ = false; // set by Database::valueChanging

    std::mutex mutex_;
    sqlite3* conn_ = nullptr;                         // the kept read connection, guarded by mutex_
    sqlite3_blob* blob_ = nullptr;                    // open on conn_, guarded by mutex_
    std::chrono::steady_clock::time_point keptSince_; // guarded by mutex_
};

} // namespace dravo::store
