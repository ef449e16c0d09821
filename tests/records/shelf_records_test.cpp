#include "records/design.h"
#include "records/groups.h"
#include "records/shelf_labels.h"
#include "records/store_shelf_records.h"
#include "store/model.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::records {
namespace {

class ShelfRecordsTest : public ::testing::Test, public testing::StoreFixture {
protected:
    ShelfRecordsTest() { createTables(db); }

    void member(const std::string& group, const std::string& user)
    {
        GroupMember m = GroupMember::make(group, user, "admin");
        store::put(db, m);
    }
    Binding bind(const std::string& tag, const std::string& address, const std::string& owner)
    {
        Binding b = Binding::make(tag, address, owner);
        b.status = std::string(binding_status::Init);
        store::put(db, b);
        return b;
    }
    std::vector<std::string> tagsOf(label::ShelfRecords& shelf, const std::string& address,
                                    const std::string& owner)
    {
        std::vector<std::string> tags;
        for (const label::ShelfBinding& b : shelf.bindings(address, owner))
            tags.push_back(b.tagId);
        return tags;
    }
};

TEST_F(ShelfRecordsTest, GroupsOfAUserComeInTheOrderOfHisMemberships)
{
    member("g-b", "u1");
    member("g-x", "u2");
    member("g-a", "u1");
    member("g-b", "u1"); // recorded twice: the lookups do not fold it
    GroupMember orphan = GroupMember::make("", "u1", "admin");
    orphan.groupId.reset();
    store::put(db, orphan);

    using List = std::vector<std::string>;
    EXPECT_EQ(getGroups(db, "u1"), (List{"g-b", "g-a", "g-b"}));
    EXPECT_EQ(getGroups(db, "u1", true), (List{"u1", "g-b", "g-a", "g-b"}));
    EXPECT_EQ(getGroups(db, "nobody"), List{});
    EXPECT_EQ(getGroups(db, "nobody", true), List{"nobody"});
    EXPECT_EQ(getGroups(db, "", true), List{""});
    StoreShelfRecords shelf(db);
    EXPECT_EQ(shelf.getGroups("u2", true), (List{"u2", "g-x"}));
}

TEST_F(ShelfRecordsTest, BindingReadsBackWithEveryFieldAndItsEmptiesKept)
{
    Binding b = Binding::make("tag-1", "4006381333931", "u1");
    b.created = base::DateTime::fromParts(2024, 5, 6, 7, 8, 9, 0);
    b.updated = b.created;
    store::put(db, b);
    auto fresh = store::getByKeyName<Binding>(db, *b.id);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->battery || fresh->signalStrength || fresh->baseStation || fresh->xSize ||
                 fresh->colors || fresh->status);

    fresh->status = std::string(binding_status::Found);
    fresh->battery = 87;
    fresh->signalStrength = -42;
    fresh->xSize = 296;
    fresh->ySize = 128;
    fresh->colors = "RGB";
    fresh->baseStation = "st-1";
    store::put(db, *fresh);
    auto back = store::getByKeyName<Binding>(db, *b.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key_name, b.id);
    EXPECT_EQ(back->tagId, "tag-1");
    EXPECT_EQ(back->address, "4006381333931");
    EXPECT_EQ(back->owner, "u1");
    EXPECT_EQ(back->status, "Found");
    EXPECT_EQ(back->battery, 87);
    EXPECT_EQ(back->signalStrength, -42);
    EXPECT_EQ(back->xSize, 296);
    EXPECT_EQ(back->ySize, 128);
    EXPECT_EQ(back->colors, "RGB");
    EXPECT_EQ(back->baseStation, "st-1");
    EXPECT_EQ(back->created, b.created);
    EXPECT_GT(*back->updated, *b.created);

    // Ids are fresh version-4 UUIDs in their text form.
    Binding other = Binding::make("tag-2", "a", "u1");
    ASSERT_EQ(b.id->size(), 36u);
    for (std::size_t hyphen : {8u, 13u, 18u, 23u})
        EXPECT_EQ((*b.id)[hyphen], '-');
    EXPECT_NE(b.id, other.id);
}

TEST_F(ShelfRecordsTest, BindingsOfAnAddressAndOwnerComeInStoreOrder)
{
    bind("t3", "A1", "u1");
    bind("t9", "A1", "g1");
    bind("t1", "A1", "u1");
    bind("t5", "A2", "u1");
    Binding later = bind("t2", "A1", "u1");
    later.xSize = 232;
    later.ySize = 88;
    later.colors = "GRAY";
    later.baseStation = "st-7";
    store::put(db, later); // stored again, so its row is the newest

    StoreShelfRecords shelf(db);
    using List = std::vector<std::string>;
    EXPECT_EQ(tagsOf(shelf, "A1", "u1"), (List{"t3", "t1", "t2"}));
    EXPECT_EQ(tagsOf(shelf, "A1", "g1"), List{"t9"});
    EXPECT_EQ(tagsOf(shelf, "A1", "u2"), List{});
    EXPECT_EQ(tagsOf(shelf, "a1", "u1"), List{}); // addresses compare exactly

    auto found = shelf.bindings("A1", "u1");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].address, "A1");
    EXPECT_FALSE(found[0].xSize || found[0].ySize || found[0].colors);
    EXPECT_EQ(found[0].baseStation, "");
    EXPECT_EQ(found[2].id, *later.id);
    EXPECT_EQ(found[2].xSize, 232);
    EXPECT_EQ(found[2].ySize, 88);
    EXPECT_EQ(found[2].colors, "GRAY");
    EXPECT_EQ(found[2].baseStation, "st-7");
}

TEST_F(ShelfRecordsTest, LookUpValuesNeverBecomeQueryText)
{
    bind("t1", "A1", "u1");
    StoreShelfRecords shelf(db);
    EXPECT_TRUE(shelf.bindings("A1' or '1'='1", "u1").empty());
    EXPECT_TRUE(shelf.bindings("A1", "x' or owner != '").empty());
    EXPECT_TRUE(shelf.getGroups("u1' or '1'='1", false).empty());
    EXPECT_TRUE(shelf.stations("' or 1=1 --").empty());
}

TEST_F(ShelfRecordsTest, StationsOfAnOwnerCarryNoCredentials)
{
    Station s;
    s.id = "st-1";
    s.key_name = s.id;
    s.name = "Hall 2";
    s.authUrl = "https://station.test/token";
    s.labelUrl = "https://station.test/labels";
    s.clientId = "client-1";
    s.clientSecret = "secret-1";
    s.refreshToken = "refresh-1";
    s.owner = "g1";
    s.user = "u1";
    store::put(db, s);
    Station mine = s;
    mine.id = mine.key_name = "st-2";
    mine.owner = "u1";
    store::put(db, mine);

    StoreShelfRecords shelf(db);
    auto found = shelf.stations("g1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "st-1");
    EXPECT_EQ(found[0].clientId, "client-1");
    EXPECT_EQ(found[0].authUrl, "https://station.test/token");
    EXPECT_EQ(found[0].labelUrl, "https://station.test/labels");
    ASSERT_EQ(shelf.stations("u1").size(), 1u);
    EXPECT_EQ(shelf.stations("u1")[0].id, "st-2");

    auto back = store::getByKeyName<Station>(db, "st-1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->clientSecret, "secret-1");
    EXPECT_EQ(back->refreshToken, "refresh-1");
    EXPECT_EQ(back->user, "u1");
}

TEST_F(ShelfRecordsTest, AWorkerReadsTheServersRecordsThroughAReadOnlyDatabase)
{
    member("g1", "u1");
    bind("t1", "A1", "g1");
    store::DatabaseSettings ro = settings();
    ro.readOnly = true;
    store::Database workerDb(ro);
    StoreShelfRecords worker(workerDb);
    EXPECT_EQ(worker.getGroups("u1", true), (std::vector<std::string>{"u1", "g1"}));
    EXPECT_EQ(tagsOf(worker, "A1", "g1"), std::vector<std::string>{"t1"});

    bind("t2", "A1", "g1"); // written by the server while the worker runs
    EXPECT_EQ(tagsOf(worker, "A1", "g1"), (std::vector<std::string>{"t1", "t2"}));
    Binding stray = Binding::make("t3", "A1", "g1");
    EXPECT_THROW(store::put(workerDb, stray), store::DatabaseError);
    EXPECT_EQ(tagsOf(worker, "A1", "g1").size(), 2u);
}

} // namespace
} // namespace dravo::records
