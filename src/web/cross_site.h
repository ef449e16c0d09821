#pragma once

#include <string_view>

namespace dravo::web {

class Request;

/// Whether a browser sent `request` from a page of another host: its Origin header, or without
/// one its Referer, names a host or port other than the request's own Host and other than those
/// of `publicSite`, the configured public address of the server ("https://labels.example.com";
/// empty for none). The scheme is not compared, so that a proxy may answer HTTPS in front of a
/// plain listener. An Origin of "null", which browsers send for pages without an origin of
/// their own, names another host. A request with neither header, as programs and devices send
/// it, does not come from another host.
bool fromAnotherHost(const Request& request, std::string_view publicSite);

/// Whether the browser says that `request` comes from a page other than this server's own: its
/// `Sec-Fetch-Site` is "cross-site" or "same-site" (another port of this host counts as the same
/// site), or `fromAnotherHost` holds. "same-origin" and "none" (an address typed or a bookmark)
/// are this server's own. A request without any of these headers, as programs and devices send
/// it, comes from nowhere else; so does one of a browser that sends no `Sec-Fetch-Site` (to a
/// plain-HTTP host other than loopback) and hides its Referer, which is why such pages are
/// best served over HTTPS.
bool sentFromElsewhere(const Request& request, std::string_view publicSite);

} // namespace dravo::web
