/*
 * Builds an absolute address from a configured or requested base and a relative path, joined by
 * one slash however many the base ends with.
 */
#include "web/redirect_uri.h"

#include "base/config.h"
#include "web/request.h"

namespace dravo::web {

std::string getRedirectUri(const base::Config& config, const Request& request,
                           std::string_view relPath)
{
    std::string base = request.origin();
    const base::Json* map = config.find("redir.redirUrl");
    if (map && map->isObject()) {
        std::string host = request.host();
        const base::Json* mapped = map->find(host);
        // "example.org:8080" without an entry of its own is looked up again as "example.org".
        if (!mapped)
            mapped = map->find(host.substr(0, host.rfind(':')));
        if (mapped && mapped->isText())
            base = mapped->text();
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + std::string(relPath);
}

} // namespace dravo::web
