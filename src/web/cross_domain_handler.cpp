#include "web/cross_domain_handler.h"

namespace dravo::web {

void CrossDomainHandler::handleCrossDomain()
{
    if (!crossDomain)
        return;
    net::HttpHeaders& h = response().headers();
    h.set("Access-Control-Allow-Origin", "*");
    h.set("Access-Control-Allow-Method", "GET, POST");
    h.set("Access-Control-Max-Age", "864000");
    h.set("Access-Control-Allow-Headers", "Content-Type, Origin, Authorization");
    h.set("Access-Control-Allow-Credentials", "true");
}

void CrossDomainHandler::get(const RouteArgs&)
{
    handleCrossDomain();
}

void CrossDomainHandler::post(const RouteArgs&)
{
    handleCrossDomain();
}

void CrossDomainHandler::options(const RouteArgs&)
{
    handleCrossDomain();
}

} // namespace dravo::web
