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

} // namespace dravo::web
