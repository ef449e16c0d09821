#include "web/cross_site.h"

#include "base/text.h"
#include "web/request.h"

#include <optional>
#include <string>

namespace dravo::web {

namespace {

/// A host and port as compared: the name in lower case, the port a number's text.
struct HostPort {
    std::string host;
    std::string port;
    bool operator==(const HostPort&) const = default;
};

std::string defaultPort(std::string_view scheme)
{
    return base::equalsIgnoreCase(scheme, "https") ? "443" : "80";
}

/// "name", "name:8080", "[::1]:8080"; a missing port is `fallbackPort`.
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

/// The host and port of an absolute address ("https://a.example/x" gives a.example, 443).
std::optional<HostPort> hostOfUrl(std::string_view url)
{
    std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    std::string_view scheme = url.substr(0, separator);
    std::string_view rest = url.substr(separator + 3);
    return splitAuthority(rest.substr(0, rest.find_first_of("/?#")), defaultPort(scheme));
}

} // namespace

bool fromAnotherHost(const Request& request, std::string_view publicSite)
{
    std::string sender = request.headers().get("Origin", "");
    if (sender.empty())
        sender = request.headers().get("Referer", "");
    if (sender.empty())
        return false;
    std::optional<HostPort> from = hostOfUrl(sender);
    if (!from)
        return true;
    // The browser leaves the port out of Host exactly where the page's address leaves it out.
    std::string scheme = sender.substr(0, sender.find("://"));
    if (splitAuthority(request.host(), defaultPort(scheme)) == from)
        return false;
    return publicSite.empty() || hostOfUrl(publicSite) != from;
}

bool sentFromElsewhere(const Request& request, std::string_view publicSite)
{
    const std::string site = base::toLower(base::trim(request.headers().get("Sec-Fetch-Site", "")));
    if (site == "cross-site" || site == "same-site")
        return true;
    return fromAnotherHost(request, publicSite);
}

} // namespace dravo::web
