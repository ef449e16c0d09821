/*
 * Checks what a Design record looks like after a trip through the store. Each test starts from
 * newly created tables, writes with store::put and reads back by key name, by query or through raw
 * SQL. Together they fix the defaults, the handling of the two times, the owner listing and the
 * name of one column.
 */
#include "records/design.h"
#include "store/model.h"
#include "store/query.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::records {
namespace {

class DesignRecordTest : public ::testing::Test, public testing::StoreFixture {
protected:
    // Base classes are constructed first, so the fixture's db is ready when the tables are
    // created.
    DesignRecordTest() { createTables(db); }
};

TEST_F(DesignRecordTest, BareRecordReadsBackWithItsDefaults)
{
    Design d = Design::make("d1", "u1", design_status::Folder);
    store::put(db, d);

    auto back = store::getByKeyName<Design>(db, "d1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "d1");
    EXPECT_EQ(back->templateGroup, "");
    EXPECT_EQ(back->parentDesign, "");
    EXPECT_EQ(back->isParent, false);
    EXPECT_EQ(back->extension, "");
    EXPECT_TRUE(back->created && back->timestamp);
    EXPECT_FALSE(back->code); // no content is not empty content
    EXPECT_FALSE(back->name);
}

TEST_F(DesignRecordTest, LaterStoreMovesTimestampAndKeepsCreated)
{
    Design d = Design::make("d1", "u1", design_status::Design);
    // A date well in the past lets the final comparison be strict without sleeping between the
    // stores.
    d.created = base::DateTime::fromParts(2020, 1, 2, 3, 4, 5, 0);
    d.timestamp = d.created;
    store::put(db, d);
    auto first = store::getByKeyName<Design>(db, "d1");
    ASSERT_TRUE(first);
    first->code = "[]";
    store::put(db, *first);

    auto back = store::getByKeyName<Design>(db, "d1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->created, d.created);
    EXPECT_GT(*back->timestamp, *d.created);
}

TEST_F(DesignRecordTest, OwnerQueryLeavesOutDeletedRecords)
{
    // One row for each status under u1: only d may fall to the status filter, while e, stored
    // below for u2, falls to the owner filter.
    const std::pair<const char*, std::string_view> rows[] = {
        {"a", design_status::Folder},
        {"b", design_status::Design},
        {"c", design_status::Graphic},
        {"d", design_status::Deleted},
    };
    for (auto [id, status] : rows) {
        Design d = Design::make(id, "u1", status);
        store::put(db, d);
    }
    Design other = Design::make("e", "u2", design_status::Design);
    store::put(db, other);

    std::vector<std::string> ids;
    for (const Design& d : store::Query<Design>(db)
                               .filter("owner =", "u1")
                               .filter("status !=", std::string(design_status::Deleted))
                               .order("id"))
        ids.push_back(*d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DesignRecordTest, TemplateGroupIsStoredInTheTemplateColumn)
{
    Design d = Design::make("t1", "admin", design_status::Design);
    d.templateGroup = "Template@en";
    store::put(db, d);
    // Raw SQL bypasses the record mapping and so shows the real column name; template is a C++
    // keyword, which no field can be called.
    EXPECT_EQ(sqlite("select template from Design where id = 't1';"), "Template@en\n");
    int n = 0;
    // Filters take the column's name, not the field's. The counter matters because an empty result
    // would skip the check inside the loop.
    for (const Design& found : store::Query<Design>(db).filter("template =", "Template@en")) {
        EXPECT_EQ(found.id, "t1");
        ++n;
    }
    EXPECT_EQ(n, 1);
}

} // namespace
} // namespace dravo::records
