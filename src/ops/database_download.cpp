/*
 * Moves the whole database between a string in memory and a file on disk, each time by way of a
 * temporary file with a random name. save() lets DatabaseBackup make the copy and reads it back;
 * restore() writes the bytes out first and only then hands the finished file to the store.
 */
#include "ops/database_download.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "ops/database_backup.h"
#include "store/database.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace dravo::ops {

namespace fs = std::filesystem;

namespace {

void writeWhole(const fs::path& path, const std::string& data)
{
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        throw base::SystemError("Cannot create " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write() may take only part of the data: if 4 of 10 bytes go out, the next round offers the
    // remaining 6 from offset 4.
    while (done < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw base::SystemError("Cannot write " + path.string() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    // The rename must never put a file in place whose bytes are still only in the cache.
    if (::fsync(fd.get()) != 0 || !fd.close())
        throw base::SystemError("Cannot write " + path.string() + ": " + std::strerror(errno));
}

} // namespace

std::optional<std::string> DbBackup::save()
{
    const fs::path temporary = fs::path(kTempFolder) / (base::uuid4() + ".sqlite3");
    // Declared after `temporary`, so destroyed before the path it refers to, and after the answer
    // has been read. noexcept(false) is needed because a throwing destructor would otherwise end
    // the process; during another exception the removal error is dropped for the same reason.
    struct Removal {
        const fs::path& path;
        ~Removal() noexcept(false)
        {
            std::error_code ec;
            if (fs::remove(path, ec); ec && std::uncaught_exceptions() == 0)
                throw base::SystemError("Cannot remove " + path.string() + ": " + ec.message());
        }
    } removal{temporary};
    if (!DatabaseBackup(config_, db_).backupToFile(temporary.string()))
        return std::nullopt;
    return base::readFile(temporary.string());
}

void DbBackup::restore(const std::string& data)
{
    const fs::path live = fs::absolute(db_.settings().file);
    // In the live file's own folder, so that the rename stays within one file system.
    const fs::path temporary = live.parent_path() / ("." + live.filename().string() + "." +
                                                     base::randomHex(8) + ".restore");
    try {
        writeWhole(temporary, data);
        db_.replaceWith(temporary.string());
    } catch (...) {
        std::error_code ec;
        fs::remove(temporary, ec);
        throw;
    }
}

} // namespace dravo::ops
