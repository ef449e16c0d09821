#pragma once

#include "store/database.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dravo::testing {

/// A database in a fresh folder (whose "db" subfolder does not exist yet), and the `sqlite3`
/// command-line tool as an outside writer and reader of the same file.
class StoreFixture {
public:
    StoreFixture() : db(settings()) {}

    store::DatabaseSettings settings() const
    {
        store::DatabaseSettings s;
        s.primaryFile = dir / "db/dravo.db";
        s.backupFile = dir / "db/dravo.db.bak";
        s.file = s.primaryFile;
        return s;
    }

    /// Runs SQL through the sqlite3 tool on `file` and returns what it prints.
    std::string sqlite(const std::string& file, const std::string& sql) const
    {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::string script = dir.write("script.sql", sql);
        std::string command = "sqlite3 -batch '" + file + "' < '" + script + "' 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p)
            throw std::runtime_error("popen failed");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        if (::pclose(p) != 0)
            throw std::runtime_error("sqlite3 failed: " + out);
        return out;
    }
    std::string sqlite(const std::string& sql) const { return sqlite(settings().primaryFile, sql); }

    TempDir dir;
    store::Database db;
};

} // namespace dravo::testing
