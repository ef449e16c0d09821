#pragma once

#include <string>
#include <string_view>

namespace dravo::base {
class Config;
class DateTime;
} // namespace dravo::base

namespace dravo::store {
class Database;
}

namespace dravo::ops {

/// The folder of temporary copies (a download's copy, the default backup target), below the
/// working folder.
inline constexpr std::string_view kTempFolder = "data/temp";

/// Creates the folders that backups and downloads write into, when missing: `kTempFolder` and
/// the folder of `database.backupDb`. The server calls it at its start, so that a fresh
/// installation needs no folder made by hand. SystemError naming the folder and the cause when
/// one cannot be made.
void createBackupFolders(const base::Config& config);

/// The time stamp of a backup run as its commands see it: the UTC time to the second in the
/// form 2026-12-29T23-59-59, which is safe in a file name.
std::string backupTime(const base::DateTime& utc);

/// A post-backup command template with {backupTime} filled in and "{{", "}}" made single
/// braces. ValueError for any other field or a lone brace.
std::string fillBackupCommand(std::string_view commandTemplate, std::string_view time);

/// Backups of the live database while the server runs (logger "backup2"). Cheap to make: one
/// for each run, over the configuration and the database that the server owns.
///
/// Runs take turns, in this process, whatever their target. A copy is written into a fresh
/// temporary file in the target's folder with mode 0600 and renamed into place only when it is
/// complete, so that a failed run leaves the previous backup as it was.
class DatabaseBackup {
public:
    DatabaseBackup(const base::Config& config, store::Database& db) : config_(config), db_(db) {}

    /// Copies the live database into `target`. After a complete copy, and only then, every
    /// other file of the folder whose name begins with the target's name (a journal, an older
    /// copy with a suffix) is removed and the copy takes the target's name. A target whose path
    /// is a beginning of the live database's path is refused. Every failure is logged as the
    /// error "Backup" and answered false; nothing is thrown for it.
    bool backupToFile(const std::string& target);

    /// One run to `database.backupDb`, then the commands of `database.postBackupCommands`
    /// through `sh -c`, each logged as an error when it fails and followed by the next.
    /// Throws for a missing key or a template that cannot be filled in.
    void backupDatabase();

private:
    void copyInto(const std::string& target);
    void runCommands(const std::string& time);

    const base::Config& config_;
    store::Database& db_;
};

} // namespace dravo::ops
