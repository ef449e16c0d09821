#pragma once

#include "jobs/page_redirects.h"

namespace dravo::jobs {

/// "/routeList": every print route by name ("routelist.html", `routes`), whoever made it.
class RouteListHandler : public web::UserRequestHandler {
public:
    RouteListHandler()
    {
        templateName = "routelist.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
};

/// "/route": GET shows the route `id`, or an empty one, in a form with the users of role
/// "Admin" or "User", the groups, the printers and the caller's own designs to choose from.
/// POST stores the form (`id`, `name`, `description`, `user`, `design`, `printer`,
/// `criteria`) as received and lists the routes again.
class RouteHandler : public web::UserRequestHandler {
public:
    RouteHandler()
    {
        templateName = "route.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

/// "/deleteRoute" (`id`): deletes the route, if there is one.
class DeleteRouteHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

} // namespace dravo::jobs
