#include "ops/database_backup.h"

#include "base/child_process.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "store/database.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace dravo::ops {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("backup2");
}

/// Runs take turns: two copies into one folder would remove each other's files.
std::mutex& runTurn()
{
    static std::mutex turn;
    return turn;
}

fs::path normalised(const std::string& path)
{
    return fs::absolute(fs::path(path)).lexically_normal();
}

/// Creates `path` empty with mode 0600, so that the copy is never readable by others, not even
/// for a moment. SQLite gives its journal the same mode.
void createPrivate(const fs::path& path)
{
    const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        throw base::SystemError("Cannot create " + path.string() + ": " + std::strerror(errno));
}

void removeQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    for (const char* companion : {"-journal", "-wal", "-shm"})
        fs::remove(path.string() + companion, ec);
}

/// Every file of the target's folder whose name begins with the target's name, the target
/// itself left out: it has just been replaced by the rename. Folders are no older copies. The
/// new copy stands already, so a file that stays is worth a warning, not a failed backup.
void removeOlderFiles(const fs::path& target)
{
    const std::string name = target.filename().string();
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path())) {
            const std::string other = entry.path().filename().string();
            std::error_code ec;
            if (other == name || !other.starts_with(name) || entry.is_directory(ec))
                continue;
            if (!fs::remove(entry.path(), ec) && ec)
                log().warning("Cannot remove the older file {}: {}", entry.path().string(),
                              ec.message());
        }
    } catch (const fs::filesystem_error& e) {
        log().warning("Cannot clear older files beside {}: {}", target.string(), e.what());
    }
}

} // namespace

void createBackupFolders(const base::Config& config)
{
    std::vector<fs::path> folders{fs::path(kTempFolder)};
    const base::Json& target = config.at("database.backupDb");
    if (target.truthy())
        folders.push_back(fs::path(target.text()).parent_path());
    for (const fs::path& folder : folders) {
        if (folder.empty())
            continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec && !fs::is_directory(folder, ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec)
            throw base::SystemError("Cannot create the folder " + folder.string() + ": " +
                                    ec.message());
    }
}

std::string backupTime(const base::DateTime& utc)
{
    return utc.strftime("%Y-%m-%dT%H-%M-%S");
}

std::string fillBackupCommand(std::string_view commandTemplate, std::string_view time)
{
    static constexpr std::string_view field = "{backupTime}";
    std::string out;
    for (std::size_t i = 0; i < commandTemplate.size();) {
        std::string_view rest = commandTemplate.substr(i);
        if (rest.starts_with("{{") || rest.starts_with("}}")) {
            out += rest[0];
            i += 2;
        } else if (rest.starts_with(field)) {
            out += time;
            i += field.size();
        } else if (rest[0] == '{' || rest[0] == '}') {
            throw base::ValueError("Backup command \"" + std::string(commandTemplate) +
                                   "\": only the field {backupTime} may stand in braces");
        } else {
            out += rest[0];
            ++i;
        }
    }
    return out;
}

void DatabaseBackup::copyInto(const std::string& target)
{
    const fs::path to = normalised(target);
    for (const std::string& live : {db_.settings().file, db_.settings().primaryFile})
        if (normalised(live).string().starts_with(to.string()))
            throw base::ValueError("The target " + target +
                                   " is a beginning of the live database's path " + live);

    // Its name does not begin with the target's name, so a later run never takes it for an
    // older copy.
    const fs::path temporary =
        to.parent_path() / ("." + base::randomHex(8) + "-" + to.filename().string() + ".part");
    createPrivate(temporary);
    try {
        db_.copyOnline(temporary.string());
        fs::rename(temporary, to);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    // The new copy stands: what is left of earlier runs may go.
    removeOlderFiles(to);
}

bool DatabaseBackup::backupToFile(const std::string& target)
{
    std::lock_guard turn(runTurn());
    try {
        copyInto(target);
        return true;
    } catch (...) {
        log().exception("Backup");
        return false;
    }
}

void DatabaseBackup::runCommands(const std::string& time)
{
    const base::Json& commands = config_.at("database.postBackupCommands");
    if (commands.isNull())
        return;
    for (const base::Json& entry : commands.items()) {
        const std::string& pattern = entry.text();
        log().info("Starting {}", pattern);
        const std::string line = fillBackupCommand(pattern, time);
        // Running the configured command line is the point: it goes to the shell as written.
        base::ChildOptions options;
        options.inheritEnvironment = true;
        options.inheritStreams = true;
        try {
            base::ChildProcess child("/bin/sh", {"sh", "-c", line}, options);
            std::optional<int> status;
            while (!(status = child.wait(std::chrono::hours(1))))
                ;
            if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
                log().error("Backup command {} failed: {}", line,
                            base::ChildProcess::describe(*status));
        } catch (const base::SystemError&) {
            log().exception("Backup command {} could not be started", line);
        }
    }
}

void DatabaseBackup::backupDatabase()
{
    const base::Json& target = config_.at("database.backupDb");
    if (!target.truthy()) {
        log().info("No backup file");
        return;
    }
    const std::string path = target.text();
    log().info("Backup started. Target: {}", path);
    const std::string time = backupTime(base::DateTime::now());
    if (!backupToFile(path)) {
        log().error("Backup to {} failed; the previous backup is unchanged", path);
        return;
    }
    runCommands(time);
    log().info("Backup complete");
}

} // namespace dravo::ops
