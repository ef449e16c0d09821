/*
 * Turns a raw HTTP request into decoded values that handlers look up by name. The constructor does
 * the parsing: path, query, urlencoded or multipart body, then cookies. A value ends up in one of
 * four lists: `params_` for copied text, `bytes_` for copied values that are not UTF-8, `held_`
 * for large multipart fields and `files_` for uploads. The last two are views into the body that
 * `raw_` owns, so they are good only while that body stays in place. The look-up methods walk
 * these lists in a fixed order, and `refusal` tells whether a value that is not text was sent
 * under a name that does not allow it.
 */
#include "web/request.h"

#include "base/error.h"
#include "base/text.h"
#include "net/address_group.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace dravo::web {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

std::string checkedText(std::string text, std::string_view what)
{
    if (!base::isValidUtf8(text))
        throw base::ValueError(std::string(what) + " is not UTF-8");
    return text;
}

/// Name=value pairs of a query string or an urlencoded body, in order, repeats kept. A value
/// that is not UTF-8 goes to `bytes` instead, for the handlers that take bytes.
void parseUrlEncoded(std::string_view text, Params& out, std::vector<ByteValue>& bytes)
{
    std::size_t start = 0;
    // The last pair sets `start` to one past the size, which ends the loop; an empty text makes
    // one round with an empty pair. "a=1&&b" gives a="1" and b="", the empty piece being skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            // The pair is split before it is decoded, so an escaped "%3D" or "%26" stays part of
            // its name or value. Without "=", the whole pair is the name.
            std::string_view name = pair.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
            std::string key = checkedText(base::percentDecode(name, true), "a parameter name");
            std::string decoded = base::percentDecode(value, true);
            if (base::isValidUtf8(decoded))
                out.emplace_back(std::move(key), std::move(decoded));
            else
                bytes.push_back({std::move(key), std::move(decoded), "a parameter value"});
        }
        start = end + 1;
    }
}

/// The value of `key` among the "; key=value" attributes of a header such as Content-Type or
/// Content-Disposition. Quoted values lose their quotes and backslash escapes.
std::optional<std::string> headerAttribute(std::string_view header, std::string_view key)
{
    // What stands before the first ";" is the header's main value and no attribute.
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos && pos < header.size()) {
        ++pos;
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t'))
            ++pos;
        std::size_t eq = header.find('=', pos);
        std::size_t semi = header.find(';', pos);
        // A piece without "=" before the next ";" is no attribute and is skipped; when no ";"
        // follows either, `pos` becomes npos and the loop ends.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            pos = semi;
            continue;
        }
        std::string_view name = base::trim(header.substr(pos, eq - pos));
        std::size_t v = eq + 1;
        std::string value;
        if (v < header.size() && header[v] == '"') {
            ++v;
            while (v < header.size() && header[v] != '"') {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (header[v] == '\\' && v + 1 < header.size())
                    ++v;
                value += header[v++];
            }
            // The next ";" is looked for only after the closing quote, so filename="a;b.txt" keeps
            // its semicolon.
            semi = header.find(';', v);
        } else {
            semi = header.find(';', v);
            value = std::string(base::trim(header.substr(v, semi - v)));
        }
        if (base::equalsIgnoreCase(name, key))
            return value;
        pos = semi;
    }
    return std::nullopt;
}

std::string mediaType(std::string_view contentType)
{
    // "Text/HTML; charset=utf-8" gives "text/html", ready for an exact comparison.
    return base::toLower(base::trim(contentType.substr(0, contentType.find(';'))));
}

struct PartHeaders {
    std::string disposition;
    std::string contentType;
};

// Picks the two headers that matter out of a part's header block. Lines without a colon are
// skipped, and a repeated header replaces the earlier one.
PartHeaders parsePartHeaders(std::string_view block)
{
    PartHeaders out;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = base::trim(line.substr(0, colon));
            std::string_view value = base::trim(line.substr(colon + 1));
            if (base::equalsIgnoreCase(name, "Content-Disposition"))
                out.disposition = value;
            else if (base::equalsIgnoreCase(name, "Content-Type"))
                out.contentType = value;
        }
        pos = end + 2;
    }
    return out;
}

/// Takes the pages within `part` of a spooled body out of the process's memory. The body is a
/// read-only shared mapping of its file: the bytes stay in the file, and a later read maps them
/// again.
void dropFilePages(std::string_view part)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    // The range is rounded inwards, because the pages at its edges also hold neighbouring bytes
    // and `madvise` needs an aligned start. With pages of 4096, a part of 10000 bytes at address
    // 5000 gives 8192 to 12288: one page is dropped. A part that covers no full page drops
    // nothing.
    const std::uintptr_t from = (begin + page - 1) / page * page;
    const std::uintptr_t to = (begin + part.size()) / page * page;
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

/// Splits a multipart/form-data body. Text fields join `params` in body order, those larger than
/// `kHeldValueBytes` `held` as views into the body; parts with a file name become uploaded
/// files, as views into the body.
void parseMultipart(std::string_view body, bool mapped, std::string_view boundary, Params& params,
                    std::vector<UploadedFile>& files, std::vector<ByteValue>& bytes,
                    std::vector<HeldValue>& held)
{
    if (boundary.empty() || boundary.size() > 200)
        throw base::ValueError("multipart body without a usable boundary");
    const std::string delimiter = "--" + std::string(boundary);
    // The searcher keeps iterators into `delimiter`, which must therefore outlive it and stay
    // unchanged.
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    // Searched a window at a time: the pages of a spooled body that the search has passed
    // leave the process's memory, so that reading a large upload does not map all of it at once.
    constexpr std::size_t window = std::size_t(4) << 20;
    auto find = [&](std::size_t from) -> std::size_t {
        for (;;) {
            const std::size_t end = std::min(body.size(), from + window + delimiter.size());
            const auto first = body.begin() + static_cast<std::ptrdiff_t>(from);
            const auto last = body.begin() + static_cast<std::ptrdiff_t>(end);
            if (auto it = std::search(first, last, searcher); it != last)
                return static_cast<std::size_t>(it - body.begin());
            // Only for a mapped body: on ordinary private memory the same advice would discard the
            // contents instead of leaving them in a file.
            if (mapped)
                dropFilePages(body.substr(from, end - from));
            if (end == body.size())
                return std::string_view::npos;
            // The next window starts one byte less than a delimiter before the end of this one, so
            // a delimiter across the edge is still found. With a delimiter of 10 bytes, the first
            // window ends at 4194314 and the second starts at 4194305.
            from = end - delimiter.size() + 1;
        }
    };

    // Whatever comes before the first delimiter is passed over.
    std::size_t pos = find(0);
    if (pos == std::string_view::npos)
        throw base::ValueError("multipart body without its first boundary");
    // Bytes copied out of the body so far, into `params` and `bytes` together.
    std::size_t copied = 0;
    for (;;) {
        pos += delimiter.size();
        // `pos` is at most the size of the body, where `substr` gives an empty view instead of
        // throwing; a body cut off right here therefore fails the next test.
        if (body.substr(pos, 2) == "--")
            return; // the closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            throw base::ValueError("malformed multipart boundary line");
        pos += 2;
        std::size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string_view::npos)
            throw base::ValueError("multipart part without the end of its headers");
        PartHeaders headers = parsePartHeaders(body.substr(pos, headerEnd - pos));
        std::size_t dataStart = headerEnd + 4;
        std::size_t next = find(dataStart);
        // The line break before a delimiter belongs to the delimiter, not to the data. An empty
        // field has `next` at exactly `dataStart + 2`; anything less leaves no room for the break
        // and would make the length below wrap around.
        if (next == std::string_view::npos || next < dataStart + 2 ||
            body.substr(next - 2, 2) != "\r\n")
            throw base::ValueError("multipart body ends inside a part");
        std::string_view data = body.substr(dataStart, next - 2 - dataStart);

        std::optional<std::string> name = headerAttribute(headers.disposition, "name");
        if (!name)
            throw base::ValueError("multipart part without a field name");
        checkedText(*name, "a field name");
        std::optional<std::string> fileName = headerAttribute(headers.disposition, "filename");
        // The mere presence of a file name makes the part an upload, even when the name is empty.
        if (fileName) {
            files.push_back(
                {*name, checkedText(*fileName, "a file name"),
                 headers.contentType.empty() ? "application/octet-stream" : headers.contentType,
                 data});
        } else if (data.size() > kHeldValueBytes || copied + data.size() > kCopiedFormBytes) {
            // A field that is too large, or that would take the copied total over its limit, stays
            // in the body as a view. It does not add to `copied`, so a smaller field after it may
            // still be copied.
            held.push_back({*name, data, base::isValidUtf8(data)});
        } else if (base::isValidUtf8(data)) {
            copied += data.size();
            params.emplace_back(*name, std::string(data));
        } else {
            copied += data.size();
            bytes.push_back({*name, std::string(data), "a form value"});
        }
        pos = next;
    }
}

} // namespace

std::string decodedPath(std::string_view target)
{
    std::string_view rawPath = target.substr(0, target.find_first_of("?#"));
    // An absolute-form target ("http://host/path") names the path after the authority.
    if (!rawPath.starts_with("/")) {
        std::size_t scheme = rawPath.find("://");
        if (scheme == std::string_view::npos)
            throw base::ValueError("request target is not a path");
        std::size_t slash = rawPath.find('/', scheme + 3);
        rawPath = slash == std::string_view::npos ? "/" : rawPath.substr(slash);
    }
    return base::percentDecode(rawPath);
}

Request::Request(net::HttpRequest raw) : raw_(std::move(raw))
{
    std::string_view target = raw_.target;
    // The fragment goes first, so that a "?" inside it does not start a query.
    target = target.substr(0, target.find('#'));
    if (std::size_t q = target.find('?'); q != std::string_view::npos)
        query_ = std::string(target.substr(q + 1));
    path_ = decodedPath(target);
    // The query is parsed before the body, so its value comes first in `params_` and wins in
    // `find` when both carry the same name.
    parseUrlEncoded(query_, params_, bytes_);

    const std::string contentType(raw_.headers.get("Content-Type").value_or(""));
    const std::string type = mediaType(contentType);
    // A body of another type is left unparsed.
    if (type == "application/x-www-form-urlencoded")
        parseUrlEncoded(raw_.body.view(), params_, bytes_);
    else if (type == "multipart/form-data")
        parseMultipart(raw_.body.view(), raw_.body.mapped(),
                       headerAttribute(contentType, "boundary").value_or(""), params_, files_,
                       bytes_, held_);

    for (std::string_view header : raw_.headers.all("Cookie")) {
        for (const std::string& piece : base::split(header, ';')) {
            std::string_view item = base::trim(piece);
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                continue;
            std::string name(base::trim(item.substr(0, eq)));
            std::string_view value = base::trim(item.substr(eq + 1));
            // One pair of surrounding quotes is removed; the size test keeps a value that is a
            // single quote character from being cut.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!name.empty())
                cookies_.emplace(std::move(name), std::string(value)); // the first one wins
        }
    }
}

std::string Request::get(std::string_view name, std::string_view fallback) const
{
    // The fallback stands in only for a missing name: a parameter sent empty gives an empty
    // string.
    return find(name).value_or(std::string(fallback));
}

// Looks among copied text first, then large text fields, then uploads, whose contents are returned
// as they came. A value that is not UTF-8 counts as missing here, unless it is a file; `findBytes`
// returns it.
std::optional<std::string> Request::find(std::string_view name) const
{
    for (const auto& [key, value] : params_)
        if (key == name)
            return value;
    for (const HeldValue& value : held_)
        if (value.name == name && value.utf8)
            return std::string(value.value);
    if (const UploadedFile* f = file(name))
        return std::string(f->data);
    return std::nullopt;
}

std::optional<std::string> Request::findBytes(std::string_view name) const
{
    if (const std::optional<std::string_view> value = findBytesView(name))
        return std::string(*value);
    return std::nullopt;
}

// The view points into this request, either into a stored string or into the body. A later
// `setParam` can invalidate it, because it changes `params_`.
std::optional<std::string_view> Request::findBytesView(std::string_view name) const
{
    for (const auto& [key, value] : params_)
        if (key == name)
            return value;
    for (const ByteValue& value : bytes_)
        if (value.name == name)
            return value.value;
    for (const HeldValue& value : held_)
        if (value.name == name)
            return value.value;
    if (const UploadedFile* f = file(name))
        return f->data;
    return std::nullopt;
}

// Parsing keeps values that are not UTF-8 instead of throwing, and this check decides on them
// later. It returns the reason for the first one whose name is not in `byteNames`, or nothing when
// the request is acceptable.
std::optional<std::string> Request::refusal(const std::vector<std::string>& byteNames) const
{
    for (const ByteValue& value : bytes_)
        if (std::find(byteNames.begin(), byteNames.end(), value.name) == byteNames.end())
            return value.what + " is not UTF-8";
    for (const HeldValue& value : held_)
        if (!value.utf8 &&
            std::find(byteNames.begin(), byteNames.end(), value.name) == byteNames.end())
            return "a form value is not UTF-8";
    return std::nullopt;
}

// Values come grouped by list, not in the order sent: a large field follows the small ones even if
// it stood before them in the body.
std::vector<std::string> Request::getAll(std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& [key, value] : params_)
        if (key == name)
            out.push_back(value);
    for (const HeldValue& value : held_)
        if (value.name == name && value.utf8)
            out.emplace_back(value.value);
    for (const UploadedFile& f : files_)
        if (f.field == name)
            out.emplace_back(f.data);
    return out;
}

std::vector<std::string> Request::arguments() const
{
    std::vector<std::string> out;
    // Keeps the first occurrence of each name, so repeated parameters are listed once.
    auto add = [&](const std::string& name) {
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    for (const auto& param : params_)
        add(param.first);
    for (const HeldValue& value : held_)
        add(value.name);
    for (const UploadedFile& f : files_)
        add(f.field);
    return out;
}

void Request::setParam(std::string name, std::string value)
{
    // Large values of that name have to go too, or `getAll` would still return them beside the new
    // one.
    std::erase_if(held_, [&](const HeldValue& held) { return held.name == name; });
    auto first = std::find_if(params_.begin(), params_.end(),
                              [&](const auto& param) { return param.first == name; });
    if (first == params_.end()) {
        params_.emplace_back(std::move(name), std::move(value));
        return;
    }
    // The first occurrence keeps its place and takes the value, and later ones are removed:
    // setting a to 9 in a=1, b=2, a=3 leaves a=9, b=2.
    first->second = std::move(value);
    params_.erase(std::remove_if(std::next(first), params_.end(),
                                 [&](const auto& param) { return param.first == name; }),
                  params_.end());
}

// Clears the parsed cookies and the raw header together, so that neither way of reading the
// request still shows them.
void Request::dropCookies()
{
    cookies_.clear();
    raw_.headers.remove("Cookie");
}

std::optional<std::string> Request::cookie(std::string_view name) const
{
    auto it = cookies_.find(name);
    if (it == cookies_.end())
        return std::nullopt;
    return it->second;
}

void Request::releaseBody(std::string_view part) const
{
    const std::string_view body = raw_.body.view();
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    const auto start = reinterpret_cast<std::uintptr_t>(body.data());
    // `part` may be a view of a copied value, as `findBytesView` can return, so it is dropped only
    // when it lies inside the mapped body. The addresses are compared as integers because ordering
    // pointers into unrelated objects is unspecified.
    if (raw_.body.mapped() && at >= start && at + part.size() <= start + body.size())
        dropFilePages(part);
}

// The first upload wins when several share a field name; null when there is none.
const UploadedFile* Request::file(std::string_view field) const
{
    for (const UploadedFile& f : files_)
        if (f.field == field)
            return &f;
    return nullptr;
}

std::string Request::scheme() const
{
    return raw_.secure ? "https" : "http";
}

// The Host header as sent, with its port if it has one; without it, the loopback address and the
// port the request came in on.
std::string Request::host() const
{
    if (auto h = raw_.headers.get("Host"); h && !h->empty())
        return std::string(*h);
    return "127.0.0.1:" + std::to_string(raw_.localPort);
}

std::string Request::origin() const
{
    return scheme() + "://" + host();
}

std::string Request::url() const
{
    std::string_view target = raw_.target;
    // A target in absolute form is already a full address and is returned unchanged.
    if (!target.starts_with("/"))
        return std::string(target);
    return origin() + std::string(target);
}

std::string addressGroup(std::string_view address)
{
    return net::addressGroup(address);
}

} // namespace dravo::web
