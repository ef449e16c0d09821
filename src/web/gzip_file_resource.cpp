#include "web/gzip_file_resource.h"

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "web/packaged_file_resource.h"

#include <chrono>

namespace dravo::web {

namespace {

std::string lastModified(const std::filesystem::path& file)
{
    std::error_code ec;
    auto time = std::filesystem::last_write_time(file, ec);
    if (ec)
        return {};
    auto system = std::chrono::file_clock::to_sys(time);
    return base::DateTime(std::chrono::floor<std::chrono::microseconds>(system)).toHttpDate();
}

bool acceptsGzip(const net::HttpRequest& request)
{
    for (std::string_view value : request.headers.all("Accept-Encoding"))
        if (value.find("gzip") != std::string_view::npos)
            return true;
    return false;
}

} // namespace

GzipFileResource::GzipFileResource(std::filesystem::path path) : path_(std::move(path)) {}

net::HttpResponse GzipFileResource::renderGet(const net::HttpRequest& request,
                                              std::span<const std::string> segments) const
{
    std::filesystem::path file = path_;
    std::error_code ec;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // A trailing "/" adds nothing; any other segment must lead into a folder.
        if (segments[i].empty() && i + 1 == segments.size())
            break;
        if (!std::filesystem::is_directory(file, ec))
            return plainAnswer(404);
        file /= segments[i];
    }
    if (!std::filesystem::is_regular_file(file, ec))
        return plainAnswer(404); // missing, or a folder: folders are never listed

    std::filesystem::path sibling = file;
    sibling += ".gz";
    const bool hasSibling = std::filesystem::is_regular_file(sibling, ec);
    const bool zipped = hasSibling && acceptsGzip(request);
    const std::filesystem::path& sent = zipped ? sibling : file;

    net::HttpResponse out;
    try {
        std::optional<std::string> data = readRegularFile(sent);
        if (!data)
            return plainAnswer(404);
        out.body = std::move(*data);
    } catch (const base::SystemError& e) {
        base::logger("web").error("Cannot read {}: {}", sent.string(), e.what());
        return plainAnswer(500);
    }
    std::optional<std::string_view> type = contentTypeFor(file.string());
    out.headers.set("Content-Type", std::string(type.value_or("application/octet-stream")));
    if (zipped)
        out.headers.set("Content-Encoding", "gzip");
    if (hasSibling) // caches must keep the two forms apart
        out.headers.set("Vary", "Accept-Encoding");
    if (std::string modified = lastModified(sent); !modified.empty())
        out.headers.set("Last-Modified", modified);
    return out;
}

} // namespace dravo::web
