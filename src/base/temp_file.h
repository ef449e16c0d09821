#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::base {

/// A file with a unique name in the current working folder, `prefix` + a unique part +
/// `suffix`, created empty and opened close-on-exec. The object removes the file when it goes,
/// on every way out, so that nothing it held (job labels, for instance) stays behind.
class TempFile {
public:
    /// Throws SystemError when no file can be made.
    TempFile(std::string_view prefix, std::string_view suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /// The full path.
    const std::string& path() const { return path_; }
    /// Replaces the content. Throws SystemError.
    void write(std::string_view data);
    /// The whole content. Throws SystemError.
    std::string read() const;

private:
    std::string path_;
};

/// A read-only mapping of a whole file that has no name any more. Its pages are the file's:
/// the kernel may drop and reread them, so a large content costs page cache, not process
/// memory. The file's storage is freed when the last owner goes.
class MappedFile {
public:
    /// Maps all of `fd`, which the object then owns (also when this throws SystemError).
    explicit MappedFile(UniqueFd fd);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    UniqueFd fd_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

/// A file that is written once from start to end and then read as a `MappedFile`, or a piece at
/// a time with `read`: a content too large to hold in memory while it arrives or waits. It is
/// created in the current working folder and its name removed at once, so that nothing stays
/// behind, not even after a crash.
class SpoolFile {
public:
    /// Throws SystemError when no file can be made.
    SpoolFile();
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    /// Adds to the end. Throws SystemError (a full disk, for one).
    void append(std::string_view data);
    std::size_t size() const { return size_; }
    /// Copies the `size` bytes that begin at `offset`, within what is written, to `into`. It
    /// may run on any thread once the appends before it are over, and beside other reads; it
    /// reads the file without mapping it, so that what it read costs no memory afterwards.
    /// Throws SystemError, and Error for bytes beyond the end.
    void read(std::uint64_t offset, char* into, std::size_t size) const;
    /// Ends the writing and hands the content over; the spool is empty and unusable after.
    /// Throws SystemError.
    std::shared_ptr<const MappedFile> map();

private:
    UniqueFd fd_;
    std::size_t size_ = 0;
};

} // namespace dravo::base
