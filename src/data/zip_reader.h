#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::data {

/// Reads the members of a zip archive held in memory (xlsx and ods files). The archive is
/// not copied: `data` must outlive the reader. Members are inflated with a cap on their size,
/// so that a small archive cannot unpack into memory without bound.
class ZipReader {
public:
    static constexpr std::size_t kMaxMember = std::size_t(512) << 20;

    /// ValueError when `data` is no zip archive.
    explicit ZipReader(std::string_view data);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool has(std::string_view name) const;
    /// The whole member; KeyError when absent, ValueError when damaged or beyond the cap.
    std::string read(std::string_view name) const;
    /// Hands the member to `sink` in slices as it is inflated; the same errors as `read`.
    void stream(std::string_view name, const std::function<void(std::string_view)>& sink) const;

private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
};

/// True when `data` begins with the signature of a zip archive.
bool isZip(std::string_view data);

} // namespace dravo::data
