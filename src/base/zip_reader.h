#pragma once

#include <memory>
#include <string>
#include <vector>

struct zip;

namespace dravo::base {

/// A zip archive opened for reading; closed when the reader goes.
class ZipReader {
public:
    /// Opens the archive at `path`. Throws SystemError when the file cannot be read and
    /// ValueError when it is no zip archive.
    explicit ZipReader(const std::string& path);
    /// Opens an archive held in memory, which must outlive the reader.
    static ZipReader fromMemory(const std::string& data);
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) = delete;

    /// The member names in the order of the archive's directory.
    std::vector<std::string> names() const;
    /// The whole uncompressed content of member `name`. Throws KeyError for a missing member
    /// and ValueError for a damaged one.
    std::string read(const std::string& name) const;

private:
    explicit ZipReader(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
};

} // namespace dravo::base
