#pragma once

#include "web/file_resource.h"

#include <filesystem>
#include <string>

namespace dravo::web {

/// Sends a file that ships with the program: `source` is a folder, whose files the remaining
/// path names, or a single file, sent for the empty remaining path. The content type comes from
/// the suffix table, else from `defaultType` (none when empty). The whole file is read into
/// memory: meant for page assets, scripts and single pages.
class PackagedFileResource : public FileResource {
public:
    explicit PackagedFileResource(std::filesystem::path source, std::string defaultType = "");

    const std::filesystem::path& path() const { return path_; }
    const std::string& defaultType() const { return defaultType_; }

protected:
    net::HttpResponse renderGet(const net::HttpRequest& request,
                                std::span<const std::string> segments) const override;

private:
    std::filesystem::path path_;
    std::string defaultType_;
};

/// Reads a regular file whole. Nothing when it is missing or not a regular file; SystemError
/// when it exists and cannot be read.
std::optional<std::string> readRegularFile(const std::filesystem::path& file);

} // namespace dravo::web
