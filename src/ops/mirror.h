#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::ops {

/// The decompressed content of a gzip stream of one or more members. ValueError when the data
/// is no gzip stream or is cut short.
std::string gunzip(std::string_view data);

/// Builds the SQLite database `buildFile` from an SQL script, with attaching forbidden and
/// extension loading off, so that the script can write nothing but that file. ValueError for
/// an empty script, a script that leaves its transaction open or builds no table; a statement
/// that fails is a DatabaseError. The build file is deleted first; one that cannot be deleted
/// is an error, never reused.
void buildDatabase(const std::string& buildFile, const std::string& script);

/// Keeps a stand-by database file in step with a remote snapshot (logger "mirror"): each
/// attempt fetches a gzip-compressed SQL script, builds a new database from it in the build
/// file, and switches it in under the primary name, the replaced file becoming the backup.
///
/// A switch happens only while the lock file of the record store (`store::lockFileOf`) can be
/// taken exclusively at once, so never under a server that has the database open. Renames
/// never replace a file, and a journal or a write-ahead log moves with its database.
class Mirror {
public:
    explicit Mirror(const base::Config& config) : config_(config) {}

    /// One attempt: the snapshot from `source` built in `buildTarget`, the file at
    /// `finalTarget` kept as `oldTarget`, the build moved to `finalTarget`. Throws for every
    /// failure, an answer other than 200 included; the primary and backup files are then as
    /// they were.
    void mirror(const std::string& source, const std::string& buildTarget,
                const std::string& oldTarget, const std::string& finalTarget);

    /// Logs "Mirror started" and runs attempts separated by `database.mirrorDelay` seconds on
    /// the calling thread until `stop`. Throws when the delay is missing or not a number.
    void run();

    /// Ends `run` after the attempt going on; any thread may call it, more than once.
    void stop();

private:
    void attempt();
    /// Waits up to `seconds`; true when a stop came before or during the wait.
    bool waitForStop(double seconds);

    const base::Config& config_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

/// The mirror program: "--config" (default "conf/standalone.json"), logging from the
/// configuration, SIGTERM and SIGINT as `stop`. Status 0 after a stop, 1 when the
/// configuration, the logging set-up or the delay fails.
int mirrorMain(int argc, char** argv);

} // namespace dravo::ops
