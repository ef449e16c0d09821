/*
 * Exercises the lookups that lead from a group to its members and from a user to the printers
 * within reach, along with how Route and Printer records are stored. The lookup tests fill the
 * tables through small helpers and compare whole lists, so order and duplicates count as much as
 * content. The record tests store, read back and compare single fields.
 */
#include "records/design.h"
#include "records/groups.h"
#include "records/printer.h"
#include "store/model.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::records {
namespace {

class GroupLookupsTest : public ::testing::Test, public testing::StoreFixture {
protected:
    GroupLookupsTest() { createTables(db); }

    // Returns the stored record because its id is not chosen by the caller, and tests need it to
    // tell memberships apart.
    GroupMember member(const std::string& group, const std::string& user)
    {
        GroupMember m = GroupMember::make(group, user, "admin");
        store::put(db, m);
        return m;
    }
    // An owner of nullopt and an owner of "" are different cases here, hence the optional
    // parameter.
    void printer(const std::string& id, std::optional<std::string> owner)
    {
        Printer p = Printer::make(id);
        p.owner = std::move(owner);
        store::put(db, p);
    }
    // Keeps the lookup's order and repeats; a printer without an id shows up as "?" and fails the
    // comparison instead of throwing.
    std::vector<std::string> printersOf(const std::string& user)
    {
        std::vector<std::string> ids;
        for (const Printer& p : getUserPrinters(db, user))
            ids.push_back(p.id.value_or("?"));
        return ids;
    }
};

using List = std::vector<std::string>;

TEST_F(GroupLookupsTest, MembersComeInTheOrderOfTheirRecordsAndCanBeDeletedOnTheWay)
{
    const GroupMember a = member("g1", "ann");
    member("g2", "bob");
    const GroupMember b = member("g1", "bob");
    // The same user in the same group gets a second record with its own id, so g1 lists three
    // memberships for two users.
    const GroupMember again = member("g1", "ann"); // not folded

    const std::vector<Membership> members = getGroupMembers(db, "g1");
    EXPECT_EQ(members,
              (std::vector<Membership>{{"ann", *a.id}, {"bob", *b.id}, {"ann", *again.id}}));
    EXPECT_TRUE(getGroupMembers(db, "no-such-group").empty());
    EXPECT_TRUE(getGroupMembers(db, "").empty());

    // Deleting a group deletes each membership as it is handed out: none may be skipped.
    for (const Membership& m : getGroupMembers(db, "g1"))
        store::remove(db, *store::getByKeyName<GroupMember>(db, m.memberId));
    EXPECT_TRUE(getGroupMembers(db, "g1").empty());
    EXPECT_EQ(getGroupMembers(db, "g2").size(), 1u);
}

TEST_F(GroupLookupsTest, UserPrintersAreHisOwnThenThoseOfEachGroupInMembershipOrder)
{
    printer("p-g2", "g2");
    printer("p-ann-1", "ann");
    printer("p-g1", "g1");
    printer("p-ann-2", "ann");
    printer("p-bob", "bob");
    printer("p-nobody", std::nullopt);
    printer("p-unassigned", "");
    member("g2", "ann");
    member("g1", "ann");
    member("g2", "ann"); // twice in g2: its printers come twice

    // Ann's own printers come first, in the order stored; then her memberships g2, g1, g2 are
    // walked in turn, giving p-g2, p-g1, p-g2. That p-g2 was stored before all the others does not
    // move it forward.
    EXPECT_EQ(printersOf("ann"), (List{"p-ann-1", "p-ann-2", "p-g2", "p-g1", "p-g2"}));
    EXPECT_EQ(printersOf("bob"), List{"p-bob"});
    EXPECT_EQ(printersOf("carl"), List{});
    // An empty user id is its own owner value, so it reaches the unassigned printers and
    // never those registered for nobody.
    EXPECT_EQ(printersOf(""), List{"p-unassigned"});
}

TEST_F(GroupLookupsTest, StoringARouteAgainKeepsCreatedAndRenewsLastChange)
{
    const base::DateTime then = base::DateTime::fromParts(2020, 1, 2, 3, 4, 5, 0);
    Route r = Route::make("ann");
    r.name = "Fruit";
    r.criteria = "apples;";
    r.created = then;
    r.lastChange = then;
    store::put(db, r);

    std::optional<Route> back = store::getByKeyName<Route>(db, *r.id);
    ASSERT_TRUE(back);
    // Only an owner was passed to make, so the key is generated, and id must repeat it.
    EXPECT_EQ(back->id, back->key_name);
    EXPECT_EQ(back->id->size(), 36u);
    EXPECT_EQ(back->created, then);
    EXPECT_GT(back->lastChange, then);
    EXPECT_EQ(back->criteria, "apples;");
    // One check covers three optional fields: it fails if any of them was never set yet comes back
    // with a value.
    EXPECT_FALSE(back->design || back->user || back->printer);

    // Winding lastChange back again means that a later value after the next put can only come from
    // that put, this time on a record that already exists.
    back->lastChange = then;
    back->printer = "p1";
    store::put(db, *back);
    std::optional<Route> again = store::getByKeyName<Route>(db, *r.id);
    EXPECT_EQ(again->created, then);
    EXPECT_GT(again->lastChange, then);
    EXPECT_EQ(again->owner, "ann");
    EXPECT_EQ(again->printer, "p1");
}

TEST_F(GroupLookupsTest, APrinterKeepsNullAndEmptyApart)
{
    Printer p = Printer::make("mail-1");
    p.owner = "";
    p.deviceType = "eprint";
    store::put(db, p);
    std::optional<Printer> back = store::getByKeyName<Printer>(db, "mail-1");
    ASSERT_TRUE(back && back->timestamp);
    // The owner set to "" must come back as a present, empty string, while the fields left unset
    // come back as nullopt.
    EXPECT_EQ(back->owner, "");
    EXPECT_EQ(back->deviceAddress, std::nullopt);
    EXPECT_EQ(back->name, std::nullopt);
    EXPECT_EQ(back->deviceType, "eprint");
}

} // namespace
} // namespace dravo::records
