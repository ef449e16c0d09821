/*
 * Replaces a database file with one built from a downloaded gzip SQL script, and repeats this
 * until told to stop. `run` calls `attempt`, which passes the configured paths to `mirror`; there
 * the script is unpacked by `gunzip`, turned into a separate file by `buildDatabase` and renamed
 * into place. Download and build finish before the lock is taken, so the lock is held only for the
 * switch. `stop_`, guarded by `mutex_`, carries the stop from the signal thread to the working
 * thread.
 */
#include "ops/mirror.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "net/http_client.h"
#include "push/log_publishing_handler.h"
#include "store/database.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sqlite3.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace dravo::ops {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("mirror");
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

/// Renames without ever replacing a file that is there.
void renameNew(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        throw base::SystemError("Cannot rename " + from + " to " + to + ": " +
                                std::strerror(errno));
}

/// The files that belong with a database file wherever it goes: its rollback journal, or its
/// write-ahead log, which holds the last commits of a server that was stopped hard, and the
/// log's index.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

void moveDatabase(const std::string& from, const std::string& to)
{
    for (const char* companion : kCompanions)
        if (exists(from + companion) && !exists(to + companion))
            renameNew(from + companion, to + companion);
    renameNew(from, to);
}

// Ignores errors; a caller that needs the file gone checks afterwards, as `buildDatabase` does.
void removeDatabase(const std::string& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    for (const char* companion : kCompanions)
        fs::remove(path + companion, ec);
}

/// The record store's lock file, held exclusively while the files are moved.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& primaryFile)
    {
        const std::string path = store::lockFileOf(primaryFile);
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_)
            throw base::SystemError("Cannot open " + path + ": " + std::strerror(errno));
        // LOCK_NB makes a lock held elsewhere an error at once instead of a wait; `run` then logs
        // it and tries again after the delay.
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
            throw base::SystemError("The database " + primaryFile +
                                    " is open in another program; nothing was switched");
    }

private:
    base::UniqueFd fd_; // the lock goes with the descriptor
};

/// Denies ATTACH and DETACH whatever their form, VACUUM INTO included.
int authorise(void*, int action, const char*, const char*, const char*, const char*)
{
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// Whitespace and semicolons alone are blank. A script of only an SQL comment passes here and is
// refused later, as it builds no table.
bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

/// Turns SIGTERM and SIGINT, blocked in every thread, into `Mirror::stop` on a thread of its
/// own. The destructor ends that thread before the mirror it stops can go.
class SignalStopper {
public:
    SignalStopper(Mirror& mirror, const sigset_t& signals)
        : thread_([this, &mirror, signals] {
              for (;;) {
                  int sig = 0;
                  if (sigwait(&signals, &sig) != 0)
                      continue;
                  // `done_` is set before the destructor sends its SIGTERM, so that signal ends
                  // the thread, while one from outside calls `stop` and the loop waits on.
                  if (done_)
                      return;
                  mirror.stop();
              }
          })
    {
    }
    ~SignalStopper()
    {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    SignalStopper(const SignalStopper&) = delete;
    SignalStopper& operator=(const SignalStopper&) = delete;

private:
    // Declared before `thread_`, since members are initialised in this order and the thread reads
    // `done_`.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace

std::string gunzip(std::string_view data)
{
    z_stream z{};
    // The 16 added to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        throw base::ValueError("Cannot start decompression");
    std::unique_ptr<z_stream, int (*)(z_streamp)> owner(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int rc = Z_OK;
    // Goes on while input is left, or while a full buffer suggests that more output is waiting:
    // 70000 bytes unpacked from input already consumed need a second pass, as the buffer holds
    // 65536.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // Empty input ends here on the first pass: `rc` is not Z_STREAM_END, and the check below
        // reports it as cut short.
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break; // no progress without more input: the stream is cut
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw base::ValueError(std::string("The snapshot is no gzip stream: ") +
                                   (z.msg ? z.msg : "data error"));
        out.append(buffer, sizeof buffer - z.avail_out);
        // Members follow each other: one that ends with input left starts the next.
        if (rc == Z_STREAM_END && z.avail_in > 0)
            inflateReset(&z);
    } while (z.avail_in > 0 || (rc != Z_STREAM_END && z.avail_out == 0));
    if (rc != Z_STREAM_END)
        throw base::ValueError("The snapshot is cut short");
    return out;
}

void buildDatabase(const std::string& buildFile, const std::string& script)
{
    if (blank(script))
        throw base::ValueError("The snapshot holds no SQL");
    removeDatabase(buildFile);
    if (exists(buildFile))
        throw base::SystemError("Cannot delete the build file " + buildFile);

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(buildFile.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    // Owned before `rc` is checked, because SQLite may hand out a connection even when opening
    // fails, and that too must be closed.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw store::DatabaseError("Cannot create " + buildFile + ": " + sqlite3_errstr(rc));
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    // Statements are checked while they are prepared, so the authorizer must be in place before
    // the script runs.
    sqlite3_set_authorizer(raw, authorise, nullptr);

    char* error = nullptr;
    if (sqlite3_exec(raw, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(raw);
        sqlite3_free(error);
        throw store::DatabaseError("The snapshot failed: " + message);
    }
    // Autocommit is off while a transaction is open, as after a BEGIN without COMMIT; closing
    // would roll that work back.
    if (!sqlite3_get_autocommit(raw))
        throw base::ValueError("The snapshot leaves its transaction open");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select count(*) from sqlite_master where type = 'table'", -1, &stmt,
                       nullptr);
    const bool built = stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0;
    sqlite3_finalize(stmt);
    if (!built)
        throw base::ValueError("The snapshot builds no table");
    // Plain sqlite3_close reports a connection that is still busy, where sqlite3_close_v2 would
    // return SQLITE_OK and put the closing off. The file is renamed next, so it must really be
    // closed.
    if (sqlite3_close(db.release()) != SQLITE_OK)
        throw store::DatabaseError("Cannot close " + buildFile);
}

void Mirror::mirror(const std::string& source, const std::string& buildTarget,
                    const std::string& oldTarget, const std::string& finalTarget)
{
    net::HttpClientRequest request;
    request.url = source;
    request.timeout = std::chrono::minutes(10);
    request.followRedirects = true;
    net::HttpClientResponse answer = net::HttpClient::fetch(request);
    if (answer.status != 200)
        throw base::SystemError("The snapshot source answered HTTP " +
                                std::to_string(answer.status));

    log().debug("Received {} bytes compressed snapshot", answer.body.size());
    try {
        buildDatabase(buildTarget, gunzip(answer.body));
    } catch (...) {
        removeDatabase(buildTarget);
        throw;
    }
    log().debug("Loaded snapshot");

    ExclusiveLock lock(finalTarget);
    const bool hadPrimary = exists(finalTarget);
    // The older backup goes only once the new primary stands: a switch that fails on the way
    // puts both files back.
    const std::string older = oldTarget + ".older";
    removeDatabase(older);
    // Without a primary nothing takes the backup's name, so an existing backup is left alone.
    const bool hadBackup = hadPrimary && exists(oldTarget);
    if (hadBackup)
        moveDatabase(oldTarget, older);
    // With primary P, backup B and build N, success leaves N as primary and P as backup, and B is
    // deleted at the end.
    try {
        if (hadPrimary)
            moveDatabase(finalTarget, oldTarget);
        moveDatabase(buildTarget, finalTarget);
    } catch (...) {
        // Undone in reverse: the old primary must leave the backup's name before the older backup
        // can return to it, as `renameNew` never replaces a file.
        if (hadPrimary && !exists(finalTarget))
            moveDatabase(oldTarget, finalTarget);
        if (hadBackup && !exists(oldTarget))
            moveDatabase(older, oldTarget);
        throw;
    }
    removeDatabase(older);
}

void Mirror::attempt()
{
    log().debug("Trying to get snapshot");
    mirror(config_.text("database.mirrorSource"), config_.text("database.buildFile"),
           config_.text("database.backupFile"), config_.text("database.primaryFile"));
}

bool Mirror::waitForStop(double seconds)
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a `stop` that came during the attempt ends the
    // wait at once.
    return stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop_; });
}

void Mirror::run()
{
    log().info("Mirror started");
    for (;;) {
        try {
            attempt();
            log().info("Mirror succcessful");
        } catch (...) {
            log().exception("Mirror error");
        }
        // Read after each attempt and outside the try block, so a delay that is no number ends
        // `run` after the first attempt. A negative one counts as 0.
        const base::Json& delay = config_.at("database.mirrorDelay");
        if (!delay.isNumber())
            throw base::TypeError("database.mirrorDelay must be a number of seconds");
        if (waitForStop(std::max(0.0, delay.asReal()))) {
            log().debug("Stop seen");
            return;
        }
    }
}

void Mirror::stop()
{
    log().debug("Stop command received");
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
}

int mirrorMain(int argc, char** argv)
{
    CLI::App parser("QLX DRAVO Mirror Service");
    std::string configPath = "conf/standalone.json";
    parser.add_option("--config", configPath, "Config file")->capture_default_str();
    CLI11_PARSE(parser, argc, argv);

    // The signals reach a thread of their own, which turns them into a stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before the signal thread is started: threads inherit the mask, and sigwait needs
    // the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        base::Config config = base::Config::load(configPath);
        // The server's logging configuration names its live log, which has no viewer here.
        push::registerLogPublishingHandler();
        base::configureLogging(config.at("logging.conf"));
        Mirror tool(config);
        // Declared after `tool`, so it is destroyed first and its thread is joined while the
        // mirror still exists.
        SignalStopper stopper(tool, signals);
        tool.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirror: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace dravo::ops
