#pragma once

#include <deque>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace dravo::base {

/// A zip archive built in memory: members are added by name and `finish` gives the bytes.
/// Members are deflated. The writer keeps each member's bytes until `finish`.
class ZipWriter {
public:
    /// Throws SystemError when the library cannot start an archive.
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds member `name` with `content`. ValueError for a name given twice or refused.
    void add(const std::string& name, std::string content);
    /// The whole archive (without members, the 22-byte end record alone). The writer takes no
    /// members afterwards; a second call is a ValueError. Throws SystemError when the archive
    /// cannot be written.
    std::string finish();

private:
    ::zip_source* source_ = nullptr;
    ::zip* archive_ = nullptr;
    std::deque<std::string> contents_;
};

} // namespace dravo::base
