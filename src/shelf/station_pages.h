#pragma once

#include "records/shelf_labels.h"
#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::shelf {

/// "/listStations": the stations the signed-in user holds himself ("basestations.html",
/// `stations`: id, name, description, description address, dates; never a credential).
class ListStationsHandler : public web::UserRequestHandler {
public:
    ListStationsHandler()
    {
        templateName = "basestations.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
};

/// "/deleteStation" (`id`): deletes a station the user holds himself; its bindings stay.
/// Always goes back to "/listStations".
class DeleteStationHandler : public web::UserRequestHandler {
protected:
    bool prepare() override;
};

/// The common part of hand-over and take-back: a POST of `id` (the group page to return to)
/// and `stationId`, acting only on a station that the signed-in user registered. A GET
/// changes nothing and is refused with 405.
class StationOwnerChange : public web::UserRequestHandler {
protected:
    void get(const web::RouteArgs&) override { response().error(405); }
    void post(const web::RouteArgs& args) override;

    /// The station's new owner, or nothing to leave it as it is.
    virtual std::optional<std::string> newOwner(const records::Station& station,
                                                const std::string& id) = 0;
};

/// "/assignStation": hands the station to the group `id`, when `id` names a group.
class AssignStationHandler : public StationOwnerChange {
protected:
    std::optional<std::string> newOwner(const records::Station& station,
                                        const std::string& id) override;
};

/// "/unassignStation": gives the station back to the user who registered it.
class UnassignStationHandler : public StationOwnerChange {
protected:
    std::optional<std::string> newOwner(const records::Station& station,
                                        const std::string& id) override;
};

/// "/moveBinding" (`stationId`, `owner`, `ticket`): the task behind a hand-over. Gives every
/// binding reached through the station the new owner, in the order the hand-overs were asked
/// for (`StationMoves`); the bindings are all read before the first is stored.
class MoveBindingHandler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

} // namespace dravo::shelf
