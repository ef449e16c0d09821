/*
 * Checks how GroupRecords answers the account code's questions about groups from the stored groups
 * and memberships. The helpers group and join write records straight to the store, and the tests
 * read them back through the directory or the records functions. The second test hands the
 * directory to Accounts, so that deleting an account reaches its memberships too.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "base/config.h"
#include "jobs/groups.h"
#include "records/design.h"
#include "records/groups.h"
#include "store/model.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::jobs {
namespace {

class GroupRecordsTest : public ::testing::Test, public testing::StoreFixture {
protected:
    GroupRecordsTest()
    {
        store::createTables(db, {});
        auth::createTables(db);
        records::createTables(db);
    }

    records::UserGroup group(const std::string& name)
    {
        records::UserGroup g = records::UserGroup::make("admin");
        g.name = name;
        g.description = "about " + name;
        store::put(db, g);
        return g;
    }
    // Returns the membership's own id, by which a test can tell one membership of a user from
    // another.
    std::string join(const records::UserGroup& g, const std::string& user)
    {
        records::GroupMember m = records::GroupMember::make(*g.id, user, "admin");
        store::put(db, m);
        return *m.id;
    }

    // Built before the constructor's body creates the tables, so its construction must not query
    // them.
    GroupRecords directory{db};
};

TEST_F(GroupRecordsTest, MembershipsOfExistingGroupsInStoredOrderAndGroupsByName)
{
    const records::UserGroup night = group("Night shift");
    const records::UserGroup day = group("Day shift");
    const records::UserGroup gone = group("Gone");
    const std::string first = join(night, "ann");
    join(gone, "ann");
    const std::string second = join(day, "ann");
    join(day, "bob");
    // Removes the group's record alone. Ann's membership of it stays behind, and the directory has
    // to skip it.
    store::remove(db, gone);

    const std::vector<auth::GroupDirectory::Membership> ann = directory.memberships("ann");
    ASSERT_EQ(ann.size(), 2u);
    // Night shift was joined first and so comes first, although Day shift precedes it by name.
    EXPECT_EQ(ann[0].member, first);
    EXPECT_EQ(ann[0].group.id, *night.id);
    EXPECT_EQ(ann[0].group.description, "about Night shift");
    EXPECT_EQ(ann[1].member, second);
    EXPECT_TRUE(directory.memberships("carl").empty());

    std::vector<std::string> names;
    for (const auth::GroupDirectory::Group& g : directory.groupsByName())
        names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Day shift", "Night shift"}));
}

TEST_F(GroupRecordsTest, ADeletedAccountLeavesEveryGroup)
{
    const base::Config config(base::parseJson(R"({
        "openIdConnect": {"connectPartners": {"local": {"name": "DRAVO", "auth": "/signon",
                                                        "client_id": "c", "client_secret": "s"}}},
        "openIdConnectProvider": {"passwordKey": "password-key"}
    })"));
    auth::Accounts accounts(config, db, &directory);
    accounts.setUser("ann@x", auth::AccountChange{});
    accounts.setUser("bob@x", auth::AccountChange{});
    // Memberships hold account ids, not addresses, so Ann's id is read while her account still
    // exists.
    const std::string ann = accounts.getId("ann@x"), bob = accounts.getId("bob@x");
    const records::UserGroup day = group("Day shift");
    join(day, ann);
    join(group("Night shift"), ann);
    join(day, bob);

    ASSERT_TRUE(accounts.delUser("ann@x"));
    EXPECT_TRUE(directory.memberships(ann).empty());
    const std::vector<records::Membership> left = records::getGroupMembers(db, *day.id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].userId, bob);
    // Bob shared a group with Ann and must keep his membership.
    EXPECT_EQ(records::getGroups(db, bob).size(), 1u);
}

} // namespace
} // namespace dravo::jobs
