/*
 * Serves the user group pages and carries out the changes made from them. The handlers that show
 * something fill `template_values` in prepare() and return true, or return the list as JSON.
 * Adding a member, removing one and deleting a group also happen in prepare(), which then
 * redirects and returns false. Each prepare() calls the base one first and stops on false, before
 * it touches the store. Creating and editing a group goes through post() instead.
 */
#include "jobs/group_pages.h"

#include "auth/records.h"
#include "records/groups.h"
#include "records/printer.h"
#include "records/shelf_labels.h"
#include "store/model.h"
#include "store/query.h"

#include <set>

namespace dravo::jobs {

namespace {

using records::GroupMember;
using records::UserGroup;

// A missing value becomes an empty Json value instead of dropping the key, so the objects built
// from it keep the same set of fields.
base::Json text(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

/// The stored time to the second with "T", as the group list has always written it.
base::Json isoSeconds(const std::optional<base::DateTime>& time)
{
    // Neither fractions of a second nor a time zone are written.
    return time ? base::Json(time->strftime("%Y-%m-%dT%H:%M:%S")) : base::Json();
}

/// The fields every page shows of a printer; `owner` lets the group page split them.
base::Json printerJson(const records::Printer& p)
{
    return base::JsonObject{{"id", text(p.id)},
                            {"name", text(p.name)},
                            {"description", text(p.description)},
                            {"owner", text(p.owner)},
                            {"deviceType", text(p.deviceType)}};
}

/// `mine` tells the stations that `userId` registered: only their user hands them over or
/// takes them back, so the page offers its forms for these alone.
base::Json stationJson(const records::Station& s, const std::optional<std::string>& userId)
{
    // Two empty optionals compare equal, so has_value() is needed to keep `mine` false when there
    // is no user id.
    return base::JsonObject{{"id", text(s.id)},
                            {"name", text(s.name)},
                            {"description", text(s.description)},
                            {"owner", text(s.owner)},
                            {"mine", userId.has_value() && s.user == userId}};
}

} // namespace

base::Json GroupListHandler::proc()
{
    base::Json groups = base::Json::array();
    // No filter and no order are asked for: every stored group is listed as the store returns it.
    for (const UserGroup& g : store::Query<UserGroup>(service<store::Database>()).all())
        groups.push(base::JsonObject{{"id", text(g.id)},
                                     {"name", text(g.name)},
                                     {"description", text(g.description)},
                                     {"created", isoSeconds(g.created)},
                                     {"lastChange", isoSeconds(g.lastChange)}});
    return groups;
}

bool ShowGroupListHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::Json groups = base::Json::array();
    for (const UserGroup& g : store::Query<UserGroup>(service<store::Database>()).all())
        groups.push(base::JsonObject{
            {"id", text(g.id)}, {"name", text(g.name)}, {"description", text(g.description)}});
    template_values["groups"] = std::move(groups);
    return true;
}

bool GroupHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    // Stays empty both without an id and for an id that names no group; the page is then prepared
    // without name, description, id or member list, but still with the users, printers and
    // stations.
    std::optional<UserGroup> group;
    if (!id.empty())
        group = store::getByKeyName<UserGroup>(db, id);

    // User ids already listed as members, collected so that the user list further down can leave
    // them out.
    std::set<std::string> members;
    if (group) {
        template_values["name"] = text(group->name);
        template_values["description"] = text(group->description);
        template_values["id"] = id;
        base::Json list = base::Json::array();
        for (const records::Membership& m : records::getGroupMembers(db, id)) {
            std::optional<auth::License> user = store::getByKeyName<auth::License>(db, m.userId);
            if (!user)
                continue; // an account deleted since: its membership can still be removed
            list.push(base::JsonObject{
                {"id", m.userId}, {"name", text(user->email)}, {"member", m.memberId}});
            members.insert(m.userId);
        }
        template_values["members"] = std::move(list);
    }

    // The accounts that can still be added, keyed by user id. Without a group `members` is empty,
    // so every account with an id is offered.
    base::Json users = base::Json::object();
    for (const auth::License& l : store::Query<auth::License>(db).order("email").all())
        if (l.id && !members.contains(*l.id))
            users[*l.id] = base::JsonObject{
                {"id", *l.id}, {"email", text(l.email)}, {"edition", text(l.edition)}};
    template_values["users"] = std::move(users);

    base::Json printers = base::Json::array();
    for (const records::Printer& p : store::Query<records::Printer>(db).order("name").all())
        printers.push(printerJson(p));
    template_values["printers"] = std::move(printers);
    base::Json stations = base::Json::array();
    // Becomes true once one station registered by this user has an owner other than this group.
    // With two such stations, one owned by this group and one by another, it is true; with both
    // owned by this group it is false.
    bool stationOffers = false;
    for (const records::Station& s : store::Query<records::Station>(db).order("name").all()) {
        stations.push(stationJson(s, userId));
        stationOffers = stationOffers || (userId && s.user == userId && s.owner != id);
    }
    template_values["basestations"] = std::move(stations);
    template_values["stationOffers"] = stationOffers;
    return true;
}

void GroupHandler::post(const web::RouteArgs& args)
{
    // Must come first: creating a group below dereferences `userId`.
    if (!ensureLogin())
        return;
    begin(args);
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    std::optional<UserGroup> group;
    if (!id.empty())
        group = store::getByKeyName<UserGroup>(db, id);
    const std::string name = request().get("name");
    const std::string description = request().get("description");

    // Saving an existing group leads back to the list, while a new one leads to its own page,
    // whose address is known only after make() has given it an id.
    std::string next = "/showGroupList";
    if (!group) {
        // A posted id that names no group is never taken over: the new group gets its own.
        group = UserGroup::make(*userId);
        next = groupPage(*group->id);
    }
    // Both fields are overwritten with what was posted, for a new and an existing group alike.
    group->name = name;
    group->description = description;
    store::put(db, *group);
    response().redirect(next);
}

bool AddMemberHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    const std::string user = request().get("user");
    // A user who is already a member gets no second membership record; the request then just
    // returns to the group page, without looking at `cont`.
    for (const std::string& groupId : records::getGroups(db, user))
        if (groupId == id) {
            response().redirect(groupPage(id));
            return false;
        }
    // The third argument is the user making the request, not the one being added.
    GroupMember member = GroupMember::make(id, user, *userId);
    store::put(db, member);
    response().redirect(continueTarget(request().get("cont"), siteAddress(), groupPage(id)));
    return false;
}

bool RemoveMemberHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const std::string member = request().get("member");
    const std::string id = request().get("id");
    // `member` names the membership record; a caller that knows only the user's id gives
    // that, and the user's membership of group `id` goes.
    std::optional<GroupMember> m = store::getByKeyName<GroupMember>(db, member);
    // Tried only when `member` is not the key of a membership record. Given a record's key, the
    // first lookup finds it and `id` serves just for the redirect; given a user's id, that lookup
    // finds nothing and the pair of group and user decides.
    if (!m)
        m = store::Query<GroupMember>(db).filter("groupId =", id).filter("userId =", member).get();
    // Reached when both lookups fail, for instance when the same removal is sent twice: the second
    // answers 422 and removes nothing.
    if (!m)
        throw web::HttpError(
            422, web::translated(services(), request(), "That user is no member of this group."));
    store::remove(db, *m);
    response().redirect(continueTarget(request().get("cont"), siteAddress(), groupPage(id)));
    return false;
}

bool DeleteGroupHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const std::string id = request().get("id");
    // The memberships go before the group itself, so a removal that throws here leaves the group
    // record in place and the deletion can be asked for again. The member list gives only ids,
    // hence the lookup of each record, and one that is no longer found is passed over.
    for (const records::Membership& m : records::getGroupMembers(db, id))
        if (std::optional<GroupMember> record = store::getByKeyName<GroupMember>(db, m.memberId))
            store::remove(db, *record);
    // An id that names no group is not an error: the request still ends at the group list.
    if (std::optional<UserGroup> group = store::getByKeyName<UserGroup>(db, id))
        store::remove(db, *group);
    response().redirect("/showGroupList");
    return false;
}

} // namespace dravo::jobs
