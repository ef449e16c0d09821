#pragma once

#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::web {

class Request;

/// The absolute address of `relPath` on this server, as the client reaches it: the base
/// address that `redir.redirUrl` maps the request's host to (the host as sent, port and all,
/// else without the port), or the request's own origin; then "/" and `relPath`.
std::string getRedirectUri(const base::Config& config, const Request& request,
                           std::string_view relPath);

} // namespace dravo::web
