#include "net/http_message.h"

#include "base/error.h"
#include "base/text.h"

namespace dravo::net {

namespace {

void checkField(std::string_view name, std::string_view value)
{
    if (name.empty() || name.find_first_of("\r\n:") != std::string_view::npos)
        throw base::ValueError("invalid header name \"" + std::string(name) + "\"");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw base::ValueError("header " + std::string(name) + " holds a line break");
}

} // namespace

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const
{
    for (const Field& f : fields_)
        if (base::equalsIgnoreCase(f.first, name))
            return std::string_view(f.second);
    return std::nullopt;
}

std::string HttpHeaders::get(std::string_view name, std::string_view fallback) const
{
    return std::string(get(name).value_or(fallback));
}

std::vector<std::string_view> HttpHeaders::all(std::string_view name) const
{
    std::vector<std::string_view> out;
    for (const Field& f : fields_)
        if (base::equalsIgnoreCase(f.first, name))
            out.emplace_back(f.second);
    return out;
}

void HttpHeaders::set(std::string name, std::string value)
{
    checkField(name, value);
    remove(name);
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value)
{
    checkField(name, value);
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const Field& f) { return base::equalsIgnoreCase(f.first, name); });
}

std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace dravo::net
