/*
 * Binds shelf tags to addresses, removes or restarts bindings and lists the ones with problems.
 * Each handler first turns the signed-in user into a list of owners through `records::getGroups`,
 * and looks up existing bindings and stations under those owners alone. A tag that is already
 * bound just gets its new address; an unknown one is searched for through the owners' stations,
 * and the strongest answer fills the new binding. The handlers share no state but the database, so
 * what one stores is what the next one finds. Unbinding and retrying end in a redirect and return
 * false, while the other two return true when they have done their work.
 */
#include "shelf/binding_pages.h"

#include "base/log.h"
#include "records/groups.h"
#include "records/shelf_labels.h"
#include "shelf/secret_box.h"
#include "shelf/station_credentials.h"
#include "shelf/station_search.h"
#include "store/model.h"
#include "store/query.h"

#include <algorithm>

namespace dravo::shelf {

namespace {

using records::Binding;
using records::Station;

base::Logger& log()
{
    return base::logger("esl");
}

// A binding without an owner matches no list, so no user reaches it through this check.
bool ownedBy(const Binding& b, const std::vector<std::string>& owners)
{
    return b.owner && std::find(owners.begin(), owners.end(), *b.owner) != owners.end();
}

/// The binding `id` when one of `owners` holds it.
std::optional<Binding> ownBinding(store::Database& db, const std::string& id,
                                  const std::vector<std::string>& owners)
{
    // The key lookup takes no account of owners, so the check has to follow it. An unknown id and
    // another owner's binding give the same empty result, and callers cannot tell them apart.
    std::optional<Binding> b = store::getByKeyName<Binding>(db, id);
    if (b && ownedBy(*b, owners))
        return b;
    return std::nullopt;
}

std::vector<StationQuery> stationsOf(store::Database& db, const SecretBox& box,
                                     const std::vector<std::string>& owners)
{
    std::vector<StationQuery> out;
    for (const std::string& owner : owners)
        for (const Station& s : store::Query<Station>(db).filter("owner =", owner)) {
            // The try block sits inside the loop so that a station whose data raises ValueError
            // costs only itself; the others are still searched. Other exceptions end the whole
            // collection.
            try {
                out.push_back(stationQuery(box, s));
            } catch (const base::ValueError& e) {
                log().warning("Station {} is passed over: {}", s.id.value_or(""), e.what());
            }
        }
    return out;
}

} // namespace

bool AddBindingHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    const std::string tagId = request().get("tagId");
    const std::string address = request().get("address");
    const std::vector<std::string> owners =
        records::getGroups(service<store::Database>(), *userId, true);
    // The search runs only when no stored binding took the address, so moving a known tag asks no
    // station.
    if (!moveKnownTag(owners, tagId, address))
        searchAndBind(owners, tagId, address);
    return true;
}

// Gives true when at least one binding was changed. The loop does not stop at the first hit: a tag
// bound under two of the owners gets the new address in both records.
bool AddBindingHandler::moveKnownTag(const std::vector<std::string>& owners,
                                     const std::string& tagId, const std::string& address)
{
    store::Database& db = service<store::Database>();
    bool moved = false;
    for (const std::string& owner : owners)
        for (Binding b :
             store::Query<Binding>(db).filter("tagId =", tagId).filter("owner =", owner)) {
            b.address = address;
            store::put(db, b);
            moved = true;
        }
    return moved;
}

void AddBindingHandler::searchAndBind(const std::vector<std::string>& owners,
                                      const std::string& tagId, const std::string& address)
{
    store::Database& db = service<store::Database>();
    std::vector<StationQuery> stations = stationsOf(db, service<SecretBox>(), owners);

    Binding binding = Binding::make(tagId, address, *userId);
    // This status stays when no report beats the starting strength, and the binding is stored all
    // the same.
    binding.status = std::string(records::binding_status::Init);
    std::int64_t best = -1; // a strength must beat this, so -1 and lower never bind
    for (const TagReport& r : StationSearch().run(std::move(stations), tagId)) {
        // Equal strength does not replace, so the first of two equal reports wins. With strengths
        // 40, 65, 65, `best` goes from -1 to 40 to 65 and the third report is skipped.
        if (r.signalStrength <= best)
            continue;
        best = r.signalStrength;
        // The fields below must all come from the same report, as a later, stronger one overwrites
        // the values of the one before.
        binding.signalStrength = r.signalStrength;
        binding.baseStation = r.stationId;
        binding.owner = r.owner;
        binding.status = std::string(records::binding_status::Found);
        binding.battery = r.battery;
        // The display is known only from a station's answer; shelf-label jobs need it.
        binding.xSize = r.xSize;
        binding.ySize = r.ySize;
        binding.colors = r.colors;
    }
    store::put(db, binding);
}

bool UnbindHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const auto owners = records::getGroups(db, *userId, true);
    // An id that gives no binding removes nothing, and the user is redirected just the same.
    if (std::optional<Binding> b = ownBinding(db, request().get("id"), owners))
        store::remove(db, *b);
    response().redirect("/listStations");
    return false;
}

bool RetryHandler::prepare()
{
    if (!userId)
        return false;
    store::Database& db = service<store::Database>();
    const auto owners = records::getGroups(db, *userId, true);
    if (std::optional<Binding> b = ownBinding(db, request().get("id"), owners)) {
        // Only the status changes; the address and the station found earlier stay in the record.
        b->status = std::string(records::binding_status::Reinit);
        store::put(db, *b);
    }
    response().redirect("/listProblems");
    return false;
}

// Runs one query per owner, joining the results in the order of the owners. `condition` holds the
// field name and the operator, as in "battery <", and `value` is the right-hand side. Fields that
// are not set become empty strings.
std::vector<Problem> ListProblemsHandler::search(const std::string& user,
                                                 std::string_view condition,
                                                 const store::Value& value)
{
    store::Database& db = service<store::Database>();
    std::vector<Problem> out;
    for (const std::string& owner : records::getGroups(db, user, true))
        for (const Binding& b :
             store::Query<Binding>(db).filter(condition, value).filter("owner =", owner))
            out.push_back(Problem{b.id.value_or(""), b.status.value_or(""), b.tagId.value_or(""),
                                  b.address.value_or("")});
    return out;
}

bool ListProblemsHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    std::vector<Problem> all = search(*userId, "status =", records::binding_status::NotFound);
    // Both limits are exclusive: a battery of 4 is listed and one of 5 is not, just as a strength
    // of 9 is listed and one of 10 is not.
    for (const Problem& p : search(*userId, "battery <", 5))
        all.push_back(p);
    for (const Problem& p : search(*userId, "signalStrength <", 10))
        all.push_back(p);

    base::Json problems = base::Json::array();
    base::Json ids = base::Json::array();
    // Both arrays are filled in the same pass, so the entry at an index in `problemIds` belongs to
    // the problem at that index; keep them in step when leaving out or sorting entries.
    for (const Problem& p : all) {
        problems.push(
            base::JsonObject{{"status", p.status}, {"tagId", p.tagId}, {"address", p.address}});
        ids.push(p.id);
    }
    template_values["problems"] = std::move(problems);
    template_values["problemIds"] = std::move(ids);
    return true;
}

} // namespace dravo::shelf
