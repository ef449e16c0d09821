/*
 * Builds group, membership and route records, maps them to their tables, and works out which owner
 * values a user stands for. Ownership is one string compared for equality, so `getUserPrinters`
 * first takes the user's id and group ids from `getGroups`, then runs one printer query for each.
 * The factories only fill a record in memory; storing it is left to the caller.
 */
#include "records/groups.h"

#include "base/crypto.h"
#include "store/query.h"

namespace dravo::records {

UserGroup UserGroup::make(std::string owner)
{
    UserGroup g;
    g.id = base::uuid4();
    // The key is copied from `id` rather than drawn anew, because a second `uuid4` call would
    // leave the record stored under a key that differs from its `id`.
    g.key_name = g.id;
    g.owner = std::move(owner);
    return g;
}

const store::Schema<UserGroup>& UserGroup::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    // Built on the first call and shared afterwards; C++ makes the initialisation of a local
    // static run once even when several threads arrive together.
    static const store::Schema<UserGroup> s("UserGroup",
                                            {
                                                {"id", &UserGroup::id},
                                                {"name", &UserGroup::name},
                                                {"description", &UserGroup::description},
                                                {"created", &UserGroup::created, AutoNowAdd},
                                                {"lastChange", &UserGroup::lastChange, AutoNow},
                                                {"owner", &UserGroup::owner},
                                            });
    return s;
}

GroupMember GroupMember::make(std::string groupId, std::string userId, std::string owner)
{
    GroupMember m;
    // The id is random and not derived from group and user, so adding a user again makes a second
    // record instead of replacing the first.
    m.id = base::uuid4();
    m.key_name = m.id;
    m.groupId = std::move(groupId);
    m.userId = std::move(userId);
    m.owner = std::move(owner);
    return m;
}

const store::Schema<GroupMember>& GroupMember::schema()
{
    using store::AutoNowAdd;
    // The filters in `getGroupMembers` and `getGroups` repeat the column names "groupId" and
    // "userId" as text, so a renamed column must be changed there too; the compiler will not
    // notice.
    static const store::Schema<GroupMember> s("GroupMember",
                                              {
                                                  {"id", &GroupMember::id},
                                                  {"groupId", &GroupMember::groupId},
                                                  {"userId", &GroupMember::userId},
                                                  {"created", &GroupMember::created, AutoNowAdd},
                                                  {"owner", &GroupMember::owner},
                                              });
    return s;
}

Route Route::make(std::string owner)
{
    Route r;
    r.id = base::uuid4();
    r.key_name = r.id;
    r.owner = std::move(owner);
    return r;
}

const store::Schema<Route>& Route::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    // `design`, `user` and `printer` are mapped as plain text like the other columns, so deleting
    // what they name leaves the route as it is.
    static const store::Schema<Route> s("Route", {
                                                     {"id", &Route::id},
                                                     {"name", &Route::name},
                                                     {"description", &Route::description},
                                                     {"created", &Route::created, AutoNowAdd},
                                                     {"lastChange", &Route::lastChange, AutoNow},
                                                     {"owner", &Route::owner},
                                                     {"design", &Route::design},
                                                     {"user", &Route::user},
                                                     {"printer", &Route::printer},
                                                     {"criteria", &Route::criteria},
                                                 });
    return s;
}

std::vector<Membership> getGroupMembers(store::Database& db, const std::string& groupId)
{
    std::vector<Membership> members;
    // A null field reads as "" and the membership is still listed: one with id "m1" and no user
    // comes back as {"", "m1"}, which leaves the caller an id to delete it by.
    for (const GroupMember& m : store::Query<GroupMember>(db).filter("groupId =", groupId))
        members.push_back({m.userId.value_or(""), m.id.value_or("")});
    return members;
}

std::vector<std::string> getGroups(store::Database& db, const std::string& userId, bool includeUser)
{
    std::vector<std::string> owners;
    if (includeUser)
        owners.push_back(userId);
    // For a user "u1" recorded in "g1" and then "g2" the result is "u1", "g1", "g2", or just "g1",
    // "g2" without `includeUser`.
    for (const GroupMember& m : store::Query<GroupMember>(db).filter("userId =", userId))
        if (m.groupId)
            owners.push_back(*m.groupId);
    return owners;
}

std::vector<Printer> getUserPrinters(store::Database& db, const std::string& userId)
{
    std::vector<Printer> printers;
    // The owner list is complete before the first printer query, so a membership added while the
    // loop runs does not count in this call.
    for (const std::string& owner : getGroups(db, userId, true))
        for (Printer& p : store::Query<Printer>(db).filter("owner =", owner).all())
            printers.push_back(std::move(p));
    return printers;
}

} // namespace dravo::records
