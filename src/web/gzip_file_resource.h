#pragma once

#include "web/file_resource.h"

#include <filesystem>

namespace dravo::web {

/// Serves a folder's files, or one file, from the file system. When the client's
/// "Accept-Encoding" holds "gzip" (case-sensitive) and the file has a prepared sibling named
/// like it with ".gz" added, the sibling's bytes go out with "Content-Encoding: gzip" and the
/// requested name's content type. The choice is made for each request; nothing is compressed
/// while answering. A ".gz" sibling alone, a folder and a missing file are 404.
class GzipFileResource : public FileResource {
public:
    explicit GzipFileResource(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

protected:
    net::HttpResponse renderGet(const net::HttpRequest& request,
                                std::span<const std::string> segments) const override;

private:
    std::filesystem::path path_;
};

} // namespace dravo::web
