#pragma once

#include <optional>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::store {
class Database;
}

namespace dravo::ops {

/// The whole live database as one SQLite file, and its replacement by another.
class DbBackup {
public:
    DbBackup(const base::Config& config, store::Database& db) : config_(config), db_(db) {}

    /// A complete copy of the live database, made for this call in a temporary file of
    /// "data/temp" that is removed before the answer; nothing when the copy failed (logged as
    /// "Backup"). Errors in reading the copy back or removing it are thrown.
    std::optional<std::string> save();

    /// Makes `data` the live database: written into a temporary file beside the live one,
    /// checked to open as an SQLite database that passes `quick_check`, then renamed into
    /// place under the store's lock with the connection closed and opened again. Any failure
    /// leaves the old database in use, removes the temporary file and is thrown.
    void restore(const std::string& data);

private:
    const base::Config& config_;
    store::Database& db_;
};

} // namespace dravo::ops
