#include "jobs/route_pages.h"

#include "auth/records.h"
#include "records/design.h"
#include "records/groups.h"
#include "records/printer.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

using records::Route;

base::Json text(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

base::Json routeJson(const Route& r)
{
    return base::JsonObject{{"id", text(r.id)},
                            {"name", text(r.name)},
                            {"description", text(r.description)},
                            {"owner", text(r.owner)},
                            {"user", text(r.user)},
                            {"design", text(r.design)},
                            {"printer", text(r.printer)},
                            {"criteria", text(r.criteria)}};
}

/// An id and a name, the form in which every list of the route form offers its choices.
base::Json choice(const std::optional<std::string>& id, const std::optional<std::string>& name)
{
    return base::JsonObject{{"id", text(id)}, {"name", text(name)}};
}

/// Whether `list`, an array of choices or a mapping of users, offers `id`.
bool offers(const base::Json& list, const std::string& id)
{
    if (list.isObject())
        return list.contains(id);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get("id", "") == id)
            return true;
    return false;
}

/// A stored value that no list offers (another user's design, a deleted printer) is kept as
/// a choice of its own, marked `missing`, so that saving the form does not change it. It shows
/// as `name` when that is known, else as the stored id.
void keepStored(base::Json& list, const std::string& stored, const base::Json& alsoOffered,
                const std::optional<std::string>& name = std::nullopt)
{
    if (stored.empty() || offers(list, stored) || offers(alsoOffered, stored))
        return;
    const std::string shown = name && !name->empty() ? *name : stored;
    base::Json entry = base::JsonObject{{"id", stored}, {"name", shown}, {"missing", true}};
    if (list.isObject()) {
        entry["email"] = shown;
        list[stored] = std::move(entry);
    } else {
        list.push(std::move(entry));
    }
}

} // namespace

bool RouteListHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::Json routes = base::Json::array();
    for (const Route& r : store::Query<Route>(service<store::Database>()).order("name").all())
        routes.push(routeJson(r));
    template_values["routes"] = std::move(routes);
    return true;
}

bool RouteHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    template_values["id"] = id;
    std::optional<Route> route;
    if (!id.empty())
        route = store::getByKeyName<Route>(db, id);
    if (!route) {
        route.emplace();
        route->name = route->description = route->criteria = "";
    }
    template_values["route"] = routeJson(*route);

    // Operators and devices never receive a route's jobs.
    base::Json users = base::Json::object();
    for (const char* role : {"Admin", "User"})
        for (const auth::License& l :
             store::Query<auth::License>(db).filter("edition =", std::string(role)).all())
            if (l.id)
                users[*l.id] = base::JsonObject{
                    {"id", *l.id}, {"email", text(l.email)}, {"edition", text(l.edition)}};

    base::Json groups = base::Json::array();
    for (const records::UserGroup& g : store::Query<records::UserGroup>(db).order("name").all())
        groups.push(choice(g.id, g.name));
    base::Json printers = base::Json::array();
    for (const records::Printer& p : store::Query<records::Printer>(db).order("name").all())
        printers.push(choice(p.id, p.name));
    base::Json designs = base::Json::array();
    for (const records::Design& d : store::Query<records::Design>(db)
                                        .filter("owner =", *userId)
                                        .filter("status =", std::string("Design"))
                                        .order("name")
                                        .all())
        designs.push(choice(d.id, d.name));
    // An operator's account is never offered, but the one a route already names is shown by
    // its address rather than its id.
    const std::string storedUser = route->user.value_or("");
    std::optional<std::string> storedUserName;
    if (!storedUser.empty() && !users.contains(storedUser))
        if (std::optional<auth::License> l = store::getByKeyName<auth::License>(db, storedUser))
            storedUserName = l->email;
    keepStored(users, storedUser, groups, storedUserName);
    keepStored(printers, route->printer.value_or(""), base::Json::array());
    keepStored(designs, route->design.value_or(""), base::Json::array());
    template_values["users"] = std::move(users);
    template_values["groups"] = std::move(groups);
    template_values["printers"] = std::move(printers);
    template_values["designs"] = std::move(designs);
    return true;
}

void RouteHandler::post(const web::RouteArgs& args)
{
    if (!ensureLogin())
        return;
    begin(args);
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    std::optional<Route> route;
    if (!id.empty())
        route = store::getByKeyName<Route>(db, id);
    if (!route)
        route = Route::make(*userId); // a posted id that names no route is not taken over
    route->name = request().get("name");
    route->description = request().get("description");
    route->user = request().get("user");
    route->design = request().get("design");
    route->printer = request().get("printer");
    route->criteria = request().get("criteria");
    store::put(db, *route);
    response().redirect("/routeList");
}

bool DeleteRouteHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    if (std::optional<Route> route = store::getByKeyName<Route>(db, request().get("id")))
        store::remove(db, *route);
    response().redirect("/routeList");
    return false;
}

} // namespace dravo::jobs
