#include "records/groups.h"

#include "base/crypto.h"
#include "store/query.h"

namespace dravo::records {

UserGroup UserGroup::make(std::string owner)
{
    UserGroup g;
    g.id = base::uuid4();
    g.key_name = g.id;
    g.owner = std::move(owner);
    return g;
}

const store::Schema<UserGroup>& UserGroup::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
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

std::vector<std::string> getGroups(store::Database& db, const std::string& userId, bool includeUser)
{
    std::vector<std::string> owners;
    if (includeUser)
        owners.push_back(userId);
    for (const GroupMember& m : store::Query<GroupMember>(db).filter("userId =", userId))
        if (m.groupId)
            owners.push_back(*m.groupId);
    return owners;
}

} // namespace dravo::records
