/*
 * Handles working files in the current folder in two ways. A named file is reopened by its path
 * for each write or read and unlinked at the end. A spool loses its name at once and lives through
 * its descriptor, which passes to a read-only mapping when the writing is over.
 */
#include "base/temp_file.h"

#include "base/config.h"
#include "base/error.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dravo::base {

TempFile::TempFile(std::string_view prefix, std::string_view suffix)
{
    if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos)
        throw ValueError("a temporary file name may not name a folder");
    // mkostemps fills in the six X's in place and needs the suffix length to find them: "job-" and
    // ".txt" give "job-XXXXXX.txt" with length 4. The pattern therefore holds the real path
    // afterwards.
    std::string pattern = (std::filesystem::current_path() / std::string(prefix)).string() +
                          "XXXXXX" + std::string(suffix);
    // Only the name is kept: the file is written and read whole by name.
    const UniqueFd file(::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!file)
        throw SystemError("cannot create a temporary file: " + std::string(std::strerror(errno)));
    path_ = std::move(pattern);
}

TempFile::~TempFile()
{
    ::unlink(path_.c_str());
}

void TempFile::write(std::string_view data)
{
    // Without O_CREAT a file that has vanished is an error, not made anew.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd)
        throw SystemError("cannot write " + path_ + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SystemError("cannot write " + path_ + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that the earlier calls did not, so its result counts too.
    if (!fd.close())
        throw SystemError("cannot write " + path_ + ": " + std::strerror(errno));
}

std::string TempFile::read() const
{
    return readFile(path_);
}

namespace {

// Reads errno, so it has to follow the failed call directly.
[[noreturn]] void failed(std::string_view what)
{
    throw SystemError(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

MappedFile::MappedFile(UniqueFd fd) : fd_(std::move(fd))
{
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        failed("cannot map a temporary file");
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero; the null `data_` also tells the destructor to unmap nothing.
    if (size_ == 0)
        return; // nothing to map; `bytes` is empty
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (data == MAP_FAILED)
        failed("cannot map a temporary file");
    // Read once from start to end by the usual reader.
    ::madvise(data, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(data);
}

MappedFile::~MappedFile()
{
    if (data_)
        ::munmap(const_cast<char*>(data_), size_);
}

SpoolFile::SpoolFile()
{
    std::string pattern = (std::filesystem::current_path() / "spool-XXXXXX").string();
    fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd_.get() < 0)
        failed("cannot create a temporary file");
    ::unlink(pattern.c_str());
}

SpoolFile::~SpoolFile() = default;

void SpoolFile::append(std::string_view data)
{
    if (fd_.get() < 0)
        throw Error("a spool file is written after it was mapped");
    while (!data.empty()) {
        const ssize_t n = ::write(fd_.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed("cannot write a temporary file");
        // A write may take only part of the data. Counting each part as it lands keeps `size_`
        // right even when a later one fails.
        data.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::size_t>(n);
    }
}

void SpoolFile::read(std::uint64_t offset, char* into, std::size_t size) const
{
    if (fd_.get() < 0)
        throw Error("a spool file is read after it was mapped");
    // Subtracting avoids the overflow that `offset + size` could have. With 100 bytes written,
    // offset 90 and size 20 fail because 20 > 10, while offset 100 and size 0 pass.
    if (offset > size_ || size > size_ - offset)
        throw Error("a spool file is read beyond its end");
    while (size > 0) {
        // pread leaves the file position alone, so reads can run side by side.
        const ssize_t n = ::pread(fd_.get(), into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed("cannot read a temporary file");
        if (n == 0)
            throw Error("a temporary file ends before what was written to it");
        into += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

std::shared_ptr<const MappedFile> SpoolFile::map()
{
    if (fd_.get() < 0)
        throw Error("a spool file is mapped twice");
    size_ = 0;
    // Moving the descriptor out marks the spool as used up: `append`, `read` and a second `map`
    // test for it.
    return std::make_shared<const MappedFile>(std::move(fd_));
}

} // namespace dravo::base
