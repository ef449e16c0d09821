/*
 * Collects a handler's answer, its status, headers and a body held either as text or as a source
 * of pieces, until `take` moves it out or `openStream` hands the connection over instead. Both
 * cookie calls go through `cookieLine`, which checks name, value, path and SameSite before it
 * joins them, so a bad one throws and adds no header. The content type functions keep no state and
 * lean to caution: a type they cannot read as one plain type counts as active. `openStream` needs
 * an earlier `attach`; building and taking an answer does not.
 */
#include "web/response.h"

#include "base/error.h"
#include "base/text.h"

namespace dravo::web {

namespace {

/// An HTTP token: what a cookie's name and each half of a media type are made of.
bool isToken(std::string_view name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    return true;
}

// A ';' would end the value and let the rest be read as another attribute. An empty value passes,
// which `clearCookie` needs. The bytes are compared as unsigned, so those of UTF-8 text (0x80 and
// up) pass; as negative signed chars they would fall under the 0x20 test.
bool isCookieValue(std::string_view value)
{
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || c == ';' || c == ',' || c == '"' || c == '\\')
            return false;
    return true;
}

// With the default options, "sid" and "abc" give "sid=abc; Path=/; HttpOnly; SameSite=Lax". An
// empty path or SameSite leaves its attribute out.
std::string cookieLine(std::string_view name, std::string_view value, const CookieOptions& options)
{
    if (!isToken(name))
        throw base::ValueError("invalid cookie name \"" + std::string(name) + "\"");
    if (!isCookieValue(value))
        throw base::ValueError("cookie " + std::string(name) + " has a value it cannot carry");
    for (std::string_view attribute :
         {std::string_view(options.path), std::string_view(options.sameSite)})
        if (!isCookieValue(attribute))
            throw base::ValueError("cookie " + std::string(name) +
                                   " has an attribute it cannot carry");
    std::string line = std::string(name) + "=" + std::string(value);
    if (!options.path.empty())
        line += "; Path=" + options.path;
    if (options.maxAgeSeconds)
        line += "; Max-Age=" + std::to_string(*options.maxAgeSeconds);
    if (options.httpOnly)
        line += "; HttpOnly";
    if (options.secure)
        line += "; Secure";
    if (!options.sameSite.empty())
        line += "; SameSite=" + options.sameSite;
    return line;
}

} // namespace

bool isActiveContentType(std::string_view contentType)
{
    // A browser takes the last of several types that a comma separates, so a list is no type.
    if (contentType.find(',') != std::string_view::npos)
        return true;
    // "Text/HTML; charset=utf-8" becomes "text/html": the parameters are cut off before trimming,
    // and lower case lets the comparisons below be exact.
    const std::string essence =
        base::toLower(base::trim(contentType.substr(0, contentType.find(';'))));
    const std::size_t slash = essence.find('/');
    if (slash == std::string::npos || !isToken(essence.substr(0, slash)) ||
        !isToken(essence.substr(slash + 1)))
        return true;
    const std::string_view kind = std::string_view(essence).substr(0, slash);
    const std::string_view subtype = std::string_view(essence).substr(slash + 1);
    // A range such as "*/*" or "text/*" names no type, and leaves the browser to guess one.
    if (kind.find('*') != std::string_view::npos || subtype.find('*') != std::string_view::npos)
        return true;
    // Looked for anywhere in the subtype, so "svg+xml" and "ecmascript" are caught without a list
    // of their own; so is "postscript", which contains "script".
    for (std::string_view runs : {"html", "xml", "script", "xsl", "css"})
        if (subtype.find(runs) != std::string_view::npos)
            return true;
    // Types that say they are unknown leave the browser to guess, as a range does.
    if (essence == "unknown/unknown" || essence == "application/unknown")
        return true;
    return kind == "multipart" || essence == "text/x-component" ||
           essence == "application/x-shockwave-flash";
}

std::string passiveContentType(std::string_view requested)
{
    return isActiveContentType(requested) ? std::string("application/octet-stream")
                                          : std::string(requested);
}

void Response::markAsContent()
{
    headers_.set("X-Content-Type-Options", "nosniff");
    headers_.set("Content-Security-Policy", "sandbox");
}

void Response::redirect(std::string_view url)
{
    headers_.set("Location", std::string(url));
    status_ = 302;
    body_.clear();
    source_.reset();
}

void Response::error(int status, std::string_view message)
{
    status_ = status;
    source_.reset();
    body_ = message.empty() ? std::string(net::reasonPhrase(status)) : std::string(message);
    headers_.set("Content-Type", "text/plain; charset=utf-8");
}

void Response::setCookie(std::string_view name, std::string_view value,
                         const CookieOptions& options)
{
    headers_.add("Set-Cookie", cookieLine(name, value, options));
}

// A browser tells cookies apart by path too, so `path` must be the one the cookie was set with.
// The age of 0 is a set optional, so `cookieLine` still writes "Max-Age=0".
void Response::clearCookie(std::string_view name, std::string_view path)
{
    CookieOptions options;
    options.path = std::string(path);
    options.maxAgeSeconds = 0;
    // Old clients know only Expires.
    headers_.add("Set-Cookie",
                 cookieLine(name, "", options) + "; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

// Sends just the `headers` given here: those set on this response, cookies among them, are not
// merged in.
std::shared_ptr<net::ResponseStream> Response::openStream(int status, net::HttpHeaders headers)
{
    if (!exchange_)
        throw base::Error("this response has no connection to stream to");
    streaming_ = true;
    return exchange_->openStream(status, std::move(headers));
}

net::HttpResponse Response::take()
{
    net::HttpResponse out;
    out.status = status_;
    out.headers = std::move(headers_);
    out.body = std::move(body_);
    out.source = std::move(source_);
    // A moved-from container holds an unspecified value, so both are emptied explicitly. The
    // status is kept.
    headers_ = {};
    body_.clear();
    return out;
}

} // namespace dravo::web
