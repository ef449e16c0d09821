#include "web/file_resource.h"

#include <array>
#include <utility>

namespace dravo::web {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kContentTypes{{
    {".crx", "application/x-chrome-extension"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".html", "text/html"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttc", "application/x-font-ttf"},
    {".ttf", "application/x-font-ttf"},
    {".txt", "text/plain"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
}};

} // namespace

std::optional<std::string_view> contentTypeFor(std::string_view fileName)
{
    std::string_view last = fileName.substr(fileName.rfind('/') + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size())
        return std::nullopt;
    std::string_view suffix = last.substr(dot);
    for (const auto& [key, type] : kContentTypes)
        if (key == suffix)
            return type;
    return std::nullopt;
}

net::HttpResponse plainAnswer(int status)
{
    net::HttpResponse out;
    out.status = status;
    out.headers.set("Content-Type", "text/plain; charset=utf-8");
    out.body = std::string(net::reasonPhrase(status));
    return out;
}

net::HttpResponse FileResource::render(const net::HttpRequest& request,
                                       std::span<const std::string> segments) const
{
    if (request.method != "GET" && request.method != "HEAD") {
        net::HttpResponse out = plainAnswer(405);
        out.headers.set("Allow", "GET, HEAD");
        return out;
    }
    return renderGet(request, segments);
}

} // namespace dravo::web
