/*
 * Keeps header fields in one ordered list, holds a body's bytes in shared storage, and maps status
 * codes to their phrases. `set` and `add` both pass through `checkField` before they touch the
 * list, so a refused field throws and leaves the list as it was. Lookups scan the list from the
 * front, ignoring case, and those that return views point into its strings, so a later change to
 * the headers can leave such a view dangling.
 */
#include "net/http_message.h"

#include "base/error.h"
#include "base/temp_file.h"
#include "base/text.h"

#include <algorithm>

namespace dravo::net {

HttpBody::HttpBody(std::string text)
{
    // Empty text leaves both pointers null: nothing is allocated, and `view` then gives an empty
    // view whose data pointer is null.
    if (!text.empty())
        text_ = std::make_shared<const std::string>(std::move(text));
}

HttpBody::HttpBody(std::shared_ptr<const base::MappedFile> file) : file_(std::move(file)) {}

// An empty text is not kept, so this body's share in it ends here and not with the last copy of
// the body.
HttpBody::HttpBody(std::shared_ptr<const std::string> text)
{
    if (text && !text->empty())
        text_ = std::move(text);
}

std::string_view HttpBody::view() const
{
    // Each constructor fills at most one of the two pointers, so the order of these tests hides no
    // text.
    if (file_)
        return file_->bytes();
    return text_ ? std::string_view(*text_) : std::string_view();
}

namespace {

// RFC 9110 token characters: what a field name may hold.
bool isTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
    // outside the range: '@' becomes 0x60 and '[' becomes 0x7B.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkField(std::string_view name, std::string_view value)
{
    // `all_of` is true for an empty range, so the empty name needs its own test.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return isTokenChar(static_cast<unsigned char>(c));
        }))
        throw base::ValueError("Invalid header name \"" + std::string(name) + "\"");
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw base::ValueError("Header value of \"" + std::string(name) +
                               "\" holds a line break or NUL");
}

} // namespace

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const
{
    for (const auto& [n, v] : fields_)
        if (base::equalsIgnoreCase(n, name))
            return std::string_view(v);
    return std::nullopt;
}

std::string HttpHeaders::get(std::string_view name, std::string_view fallback) const
{
    // Returns a copy, which stays valid when the fields change later.
    return std::string(get(name).value_or(fallback));
}

std::vector<std::string_view> HttpHeaders::all(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (const auto& [n, v] : fields_)
        if (base::equalsIgnoreCase(n, name))
            values.emplace_back(v);
    return values;
}

void HttpHeaders::set(std::string name, std::string value)
{
    checkField(name, value);
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) {
        return base::equalsIgnoreCase(f.first, name);
    });
    if (first == fields_.end()) {
        fields_.emplace_back(std::move(name), std::move(value));
        return;
    }
    // The field keeps the place of its first occurrence.
    first->first = std::move(name);
    first->second = std::move(value);
    // `name` has been moved from by now, so the comparison uses the stored name. With X:1, Y:2,
    // x:3, setting x to 9 leaves x:9, Y:2.
    auto rest = std::remove_if(std::next(first), fields_.end(), [&](const Field& f) {
        return base::equalsIgnoreCase(f.first, first->first);
    });
    fields_.erase(rest, fields_.end());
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

namespace {

// The reason phrases of the HTTP standard, written after each status code in a response's
// status line; an entry names a status, not work of this server.
constexpr std::pair<int, std::string_view> reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

} // namespace

std::string_view reasonPhrase(int status)
{
    // The phrases are literals, so the returned view never expires. A code not listed, such as
    // 418, gives "Unknown", so a status line still has a phrase.
    for (const auto& [code, text] : reasons)
        if (code == status)
            return text;
    return "Unknown";
}

} // namespace dravo::net
