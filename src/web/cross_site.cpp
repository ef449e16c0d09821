#include "web/cross_site.h"

#include "base/text.h"
#include "web/absolute_url.h"
#include "web/request.h"

#include <optional>
#include <string>

namespace dravo::web {

bool fromAnotherHost(const Request& request, std::string_view publicSite)
{
    std::string sender = request.headers().get("Origin", "");
    if (sender.empty())
        sender = request.headers().get("Referer", "");
    if (sender.empty())
        return false;
    const std::optional<UrlParts> from = splitUrl(sender);
    if (!from)
        return true;
    // The browser leaves the port out of Host exactly where the page's address leaves it out.
    if (splitAuthority(request.host(), defaultPort(from->scheme)) == from->authority)
        return false;
    if (publicSite.empty())
        return true;
    const std::optional<UrlParts> site = splitUrl(publicSite);
    return !site || site->authority != from->authority;
}

bool sentFromElsewhere(const Request& request, std::string_view publicSite)
{
    const std::string site = base::toLower(base::trim(request.headers().get("Sec-Fetch-Site", "")));
    if (site == "cross-site" || site == "same-site")
        return true;
    return fromAnotherHost(request, publicSite);
}

} // namespace dravo::web
