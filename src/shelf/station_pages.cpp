/*
 * Lists, deletes and hands over stations for the signed-in user. Two fields of a station decide
 * what is allowed: `owner` is whoever holds it now and governs listing and deletion, while `user`
 * registered it and governs hand-over and take-back. A hand-over stores the station at once and
 * queues a "/moveBinding" task for its bindings; the task carries a ticket, so that one overtaken
 * by a later hand-over changes nothing.
 */
#include "shelf/station_pages.h"

#include "base/log.h"
#include "base/text.h"
#include "jobs/page_redirects.h"
#include "records/groups.h"
#include "records/shelf_labels.h"
#include "shelf/station_credentials.h"
#include "shelf/station_moves.h"
#include "store/model.h"
#include "store/query.h"
#include "web/task_queue.h"

namespace dravo::shelf {

namespace {

using records::Binding;
using records::Station;

base::Logger& log()
{
    return base::logger("esl");
}

base::Json text(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

base::Json time(const std::optional<base::DateTime>& value)
{
    return value ? base::Json(value->strftime("%Y-%m-%d %H:%M")) : base::Json();
}

/// What the station list shows of a station: no credential ever reaches a template.
base::Json stationEntry(const Station& s)
{
    return base::JsonObject{{"id", text(s.id)},
                            {"name", text(s.name)},
                            {"description", text(s.description)},
                            {"descriptionUrl", text(s.descriptionUrl)},
                            {"created", time(s.created)},
                            {"updated", time(s.updated)}};
}

} // namespace

bool ListStationsHandler::prepare()
{
    // The base class must agree first: userId is dereferenced below without a test.
    if (!UserRequestHandler::prepare())
        return false;
    base::Json stations = base::Json::array();
    for (const Station& s :
         store::Query<Station>(service<store::Database>()).filter("owner =", *userId))
        stations.push(stationEntry(s));
    template_values["stations"] = std::move(stations);
    return true;
}

bool DeleteStationHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    std::optional<Station> station = store::getByKeyName<Station>(db, request().get("id"));
    // A station handed to a group has the group as owner, so the user who registered it cannot
    // delete it here until it is taken back. A missing station and a foreign one get the same
    // redirect, without a message.
    if (station && station->owner == *userId)
        store::remove(db, *station);
    response().redirect("/listStations");
    return false;
}

void StationOwnerChange::post(const web::RouteArgs& args)
{
    begin(args);
    const std::string id = request().get("id");
    const std::string stationId = request().get("stationId");
    const std::optional<web::SignedInUser>& user = currentUser();
    store::Database& db = service<store::Database>();
    std::optional<Station> station = store::getByKeyName<Station>(db, stationId);
    // Compares `user`, not `owner`: the registering user keeps this right while a group holds the
    // station. If a test fails, nothing is stored or queued and the redirect still follows.
    if (user && station && station->user == user->id) {
        if (std::optional<std::string> owner = newOwner(*station, id)) {
            // The record goes back as it was read: sealed credentials stay as they are, even
            // ones that no longer open; only plain ones from before sealing are sealed now.
            station->owner = *owner;
            sealCredentials(service<SecretBox>(), *station);
            store::put(db, *station);
            StationMoves& moves = service<StationMoves>();
            service<web::TaskQueue>().add("/moveBinding",
                                          {{"stationId", stationId},
                                           {"owner", *owner},
                                           {"ticket", std::to_string(moves.ticket(stationId))}});
        }
    }
    response().redirect(jobs::groupPage(id));
}

std::optional<std::string> AssignStationHandler::newOwner(const Station&, const std::string& id)
{
    // Only a group may receive a station: any other id would push it into a stranger's list.
    if (!store::getByKeyName<records::UserGroup>(service<store::Database>(), id))
        return std::nullopt;
    return id;
}

std::optional<std::string> UnassignStationHandler::newOwner(const Station& station,
                                                            const std::string&)
{
    // The id is ignored; this is the value that post has compared with the signed-in user.
    return station.user;
}

void MoveBindingHandler::process()
{
    const std::string stationId = request().get("stationId");
    const std::string owner = request().get("owner");
    // Without a usable ticket the move runs whatever has been applied before, since apply compares
    // only a ticket that is there.
    const std::optional<std::int64_t> ticket = base::parseInt(request().get("ticket"));
    store::Database& db = service<store::Database>();
    // apply calls the lambda before it returns, so the locals captured by reference are still
    // alive.
    const bool moved = service<StationMoves>().apply(
        stationId, ticket ? std::optional<std::uint64_t>(*ticket) : std::nullopt, [&] {
            std::vector<Binding> bindings =
                store::Query<Binding>(db).filter("baseStation =", stationId).all();
            for (Binding& b : bindings) {
                b.owner = owner;
                store::put(db, b);
            }
        });
    // Not a failure: the bindings already follow a later ticket, so the task ends normally.
    if (!moved)
        log().info("A later hand-over of station {} has moved its bindings already", stationId);
}

} // namespace dravo::shelf
