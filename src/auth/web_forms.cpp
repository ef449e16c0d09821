#include "auth/web_forms.h"

#include "base/text.h"
#include "web/response.h"

namespace dravo::auth {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           base::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

/// A path of this site: one "/" and no second one or backslash after it, which browsers read
/// as another host.
bool isSitePath(std::string_view url)
{
    return url.starts_with("/") && !url.starts_with("//") && !url.starts_with("/\\");
}

} // namespace

std::string formEncode(std::string_view value)
{
    return base::replaceAll(base::percentEncode(value), "%20", "+");
}

std::string linkable(std::string_view url)
{
    if (url.find_first_of("\r\n\t") != std::string_view::npos)
        return "";
    if (isSitePath(url) || startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"))
        return std::string(url);
    return "";
}

bool isOnSite(std::string_view url, std::string_view siteOrigin)
{
    if (url.find_first_of("\r\n\t\\") != std::string_view::npos)
        return false;
    if (isSitePath(url))
        return true;
    if (siteOrigin.empty() || !startsWithNoCase(url, siteOrigin))
        return false;
    std::string_view rest = url.substr(siteOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string pathOf(std::string_view url)
{
    std::size_t start = 0;
    if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        start = url.find('/', scheme + 3);
        if (start == std::string_view::npos)
            return "/";
    }
    std::string_view path = url.substr(start);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

std::string absoluteUrl(std::string_view url, std::string_view origin)
{
    if (isSitePath(url))
        return std::string(origin) + std::string(url);
    return std::string(url);
}

std::string maskSecret(std::string_view secret)
{
    if (secret.size() <= 8)
        return "…";
    return std::string(secret.substr(0, 4)) + "…";
}

void emptyAnswer(web::Response& response, int status)
{
    response.setStatus(status);
    response.clear();
}

} // namespace dravo::auth
