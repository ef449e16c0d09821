#include "jobs/groups.h"

#include "records/groups.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

auth::GroupDirectory::Group groupOf(const records::UserGroup& g)
{
    return {g.id.value_or(""), g.name.value_or(""), g.description.value_or("")};
}

} // namespace

std::vector<auth::GroupDirectory::Membership>
GroupRecords::memberships(const std::string& userId) const
{
    std::vector<Membership> out;
    for (const records::GroupMember& m :
         store::Query<records::GroupMember>(db_).filter("userId =", userId)) {
        // A group deleted under a membership leaves nothing to show.
        if (!m.groupId)
            continue;
        if (auto group = store::getByKeyName<records::UserGroup>(db_, *m.groupId))
            out.push_back({m.id.value_or(""), groupOf(*group)});
    }
    return out;
}

std::vector<auth::GroupDirectory::Group> GroupRecords::groupsByName() const
{
    std::vector<Group> out;
    for (const records::UserGroup& g : store::Query<records::UserGroup>(db_).order("name"))
        out.push_back(groupOf(g));
    return out;
}

void GroupRecords::removeMemberships(const std::string& userId)
{
    for (const records::GroupMember& m :
         store::Query<records::GroupMember>(db_).filter("userId =", userId))
        store::remove(db_, m);
}

} // namespace dravo::jobs
