#include "web/absolute_url.h"

#include "base/text.h"

namespace dravo::web {

std::string defaultPort(std::string_view scheme)
{
    return base::equalsIgnoreCase(scheme, "https") ? "443" : "80";
}

std::optional<HostPort> splitAuthority(std::string_view authority, std::string_view fallbackPort)
{
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    return HostPort{base::toLower(host), std::string(port.empty() ? fallbackPort : port)};
}

std::optional<UrlParts> splitUrl(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = base::toLower(url.substr(0, separator));
    std::string_view rest = url.substr(separator + 3);
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    std::optional<HostPort> hostPort = splitAuthority(authority, defaultPort(parts.scheme));
    if (!hostPort)
        return std::nullopt;
    parts.authority = std::move(*hostPort);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        parts.userInfo = std::string(authority.substr(0, at));
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    parts.path = path.empty() ? std::string_view("/") : path;
    if (question != std::string_view::npos)
        parts.query = std::string(rest.substr(question + 1));
    return parts;
}

} // namespace dravo::web
