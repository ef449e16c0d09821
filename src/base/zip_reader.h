#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace dravo::base {

/// A zip archive opened for reading; closed when the reader goes.
class ZipReader {
public:
    /// Opens the archive at `path`. Throws SystemError when the file cannot be read and
    /// ValueError when it is no zip archive.
    explicit ZipReader(const std::string& path);
    /// Opens an archive held in memory, which must outlive the reader. An archive whose end
    /// records list more than `maxMembers` members is a ValueError before its directory is
    /// read: read, each member costs hundreds of bytes for its 46 or more in the archive.
    static ZipReader fromMemory(std::string_view data, std::uint64_t maxMembers = UINT64_MAX);
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) = delete;

    /// The member names in the order of the archive's directory.
    std::vector<std::string> names() const;
    /// The member names as the zip format defines them: UTF-8 where the archive flags a name
    /// so, code page 437 otherwise (never a guess from the bytes). In directory order.
    std::vector<std::string> strictNames() const;
    /// The whole uncompressed content of the member at `index` of the directory, read to its
    /// end so that its CRC is checked. ValueError for a damaged member or a CRC mismatch, and
    /// for a member that unpacks to more than `limit` bytes.
    std::string readAt(std::size_t index, std::size_t limit = SIZE_MAX) const;
    /// The whole uncompressed content of member `name`. Throws KeyError for a missing member
    /// and ValueError for a damaged one.
    std::string read(const std::string& name) const;
    bool has(const std::string& name) const;
    /// Hands member `name` to `sink` in slices as it is inflated, so that outside archives
    /// are read without holding them whole. Beyond `limit` bytes it stops with ValueError: a
    /// small archive must not unpack without bound. The errors of `read` otherwise.
    void stream(const std::string& name, const std::function<void(std::string_view)>& sink,
                std::size_t limit) const;

private:
    explicit ZipReader(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
};

/// True when `data` begins with the signature of a zip archive.
bool isZipArchive(std::string_view data);

} // namespace dravo::base
