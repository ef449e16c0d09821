/*
 * Exercises the mapping between record structs and SQLite rows: making and upgrading tables, put,
 * load by key, remove and the checks on a schema. Several tests write through the store and
 * inspect with the sqlite3 tool, or the other way round, so that a mistake shared by writing and
 * reading cannot hide itself. The store also reports through the log, which the fixture captures
 * for the tests to search.
 */
#include "base/log.h"
#include "store/model.h"
#include "store_fixture.h"
#include "support/heap_count.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace dravo::store {
namespace {

using testing::StoreFixture;

/// A model with a field of every kind.
struct Gadget : Record {
    std::optional<std::string> name;
    std::optional<std::int64_t> count;
    std::optional<double> ratio;
    std::optional<bool> active;
    std::optional<base::DateTime> seen;
    std::optional<base::DateTime> updated = base::DateTime::now();
    std::optional<std::string> notes;

    static const Schema<Gadget>& schema()
    {
        // Built on the first call and kept for the rest of the program, so the address handed to
        // createTables() stays valid.
        static const Schema<Gadget> s("Gadget", {
                                                    {"name", &Gadget::name},
                                                    {"count", &Gadget::count, NotIndexed},
                                                    {"ratio", &Gadget::ratio, NotIndexed},
                                                    {"active", &Gadget::active},
                                                    {"seen", &Gadget::seen},
                                                    {"updated", &Gadget::updated, AutoNow},
                                                    {"notes", &Gadget::notes, NotIndexed},
                                                });
        return s;
    }
};

class ModelTest : public ::testing::Test, public StoreFixture {
protected:
    // The database and the log capture are complete before this body runs, so the messages of
    // createTables() are captured too. TestModel is not in the list, yet its table is made as
    // well, which a test below relies on.
    ModelTest()
    {
        base::logger("dbmod").setLevel(base::LogLevel::Debug);
        createTables(db, {&Gadget::schema()});
    }
    // The logger is found by name and outlives the fixture, so its level is put back for the tests
    // that follow.
    ~ModelTest() override { base::logger("dbmod").setLevel(base::LogLevel::NotSet); }

    std::shared_ptr<base::MemoryLogHandler> logs = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture{logs};
};

TEST_F(ModelTest, RecordRoundTripKeepsKindsAndNulls)
{
    Gadget g;
    g.key_name = "g1";
    g.name = "";
    g.count = 12;
    g.ratio = 0.25;
    g.active = true;
    g.seen = base::DateTime::fromParts(2021, 2, 5, 14, 3, 9, 123456);
    EXPECT_FALSE(g.stored);
    put(db, g);
    EXPECT_TRUE(g.stored);

    auto back = getByKeyName<Gadget>(db, "g1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->stored);
    EXPECT_EQ(back->name, "");
    EXPECT_EQ(back->count, 12);
    EXPECT_EQ(back->ratio, 0.25);
    EXPECT_EQ(back->active, true);
    // The row keeps the microseconds, as the query below shows; loading cuts them to whole
    // seconds.
    EXPECT_EQ(back->seen, base::DateTime::fromParts(2021, 2, 5, 14, 3, 9));
    EXPECT_FALSE(back->notes);
    EXPECT_EQ(sqlite("select typeof(name), typeof(count), typeof(ratio), active, seen, "
                     "typeof(notes) from Gadget;"),
              "text|integer|real|1|2021-02-05 14:03:09.123456|null\n");
}

TEST_F(ModelTest, RowNotFoundIsNothingAndLogged)
{
    EXPECT_FALSE(getByKeyName<Gadget>(db, "missing"));
    EXPECT_TRUE(logs->contains("Row not found Gadget missing"));
}

TEST_F(ModelTest, PutReplacesTheWholeRowOfItsKey)
{
    // A column the schema does not know. The second put() leaves it NULL along with the unset
    // `count`, so nothing of the replaced row shines through.
    sqlite("alter table Gadget add column retired; ");
    Gadget first;
    first.key_name = "k";
    first.name = "first";
    first.count = 1;
    put(db, first);
    sqlite("update Gadget set retired = 'kept?';");
    Gadget second;
    second.key_name = "k";
    second.name = "second";
    put(db, second);
    EXPECT_EQ(sqlite("select name, count is null, retired is null from Gadget;"), "second|1|1\n");

    // The replaced row keeps its place among the others.
    Gadget later;
    // "a" sorts before "k" but is added after it. Seeing "k" first in the result shows that
    // replacing a row does not move it to the end, as a delete and a fresh insert would.
    later.key_name = "a";
    put(db, later);
    put(db, first);
    EXPECT_EQ(sqlite("select key_name, name from Gadget where key_name is not null;"),
              "k|first\na|\n");

    // Without a key there is no row to replace, so the same object put twice gives two rows. A
    // unique column in SQLite accepts many NULLs.
    Gadget unnamed;
    put(db, unnamed);
    put(db, unnamed);
    EXPECT_EQ(sqlite("select count(*) from Gadget where key_name is null;"), "2\n");
}

TEST_F(ModelTest, RemoveTouchesOnlyStoredRecords)
{
    Gadget g;
    g.key_name = "k";
    put(db, g);
    // Has the key of an existing row but was neither put nor loaded, so `stored` is false and
    // remove() leaves the row alone.
    Gadget fresh;
    fresh.key_name = "k";
    remove(db, fresh);
    EXPECT_TRUE(getByKeyName<Gadget>(db, "k"));

    auto loaded = getByKeyName<Gadget>(db, "k");
    remove(db, *loaded);
    EXPECT_FALSE(getByKeyName<Gadget>(db, "k"));
    remove(db, *loaded); // runs again, changes nothing
}

TEST_F(ModelTest, AutoTimesFillTheRowNotTheObject)
{
    // Cut to seconds because loaded times are: if put() ran at 12:00:00.7, the row would load as
    // 12:00:00 and compare as older than an uncut start.
    base::DateTime before = base::DateTime::now().truncatedToSeconds();
    TestModel t;
    ASSERT_TRUE(t.d);
    t.key_name = "t";
    put(db, t);
    // `d` is written from the object, whereas `updated` below is replaced in the row by the time
    // of the put.
    EXPECT_EQ(getByKeyName<TestModel>(db, "t")->d, t.d->truncatedToSeconds());

    Gadget g;
    g.key_name = "g";
    g.updated = base::DateTime::fromParts(2000, 1, 1);
    put(db, g);
    EXPECT_EQ(g.updated, base::DateTime::fromParts(2000, 1, 1));
    EXPECT_GE(*getByKeyName<Gadget>(db, "g")->updated, before);
}

TEST_F(ModelTest, ReadsAnyStorageKindTolerantly)
{
    // Row a holds values of an unexpected type that still convert, such as the text '12' for a
    // count. Row b holds some that do not, such as 'many', and must still load with those fields
    // empty.
    sqlite("insert into Gadget (key_name, name, count, ratio, active, seen, notes) values "
           "('a', 42, '12', 3, '1', '2021-02-05 14:03:09.5', x'00ff'),"
           "('b', 'x', 'many', 'half', 0, '2021-02-05', 2.5);");
    auto a = getByKeyName<Gadget>(db, "a");
    EXPECT_EQ(a->name, "42");
    EXPECT_EQ(a->count, 12);
    EXPECT_EQ(a->ratio, 3.0);
    EXPECT_EQ(a->active, true);
    EXPECT_EQ(a->seen, base::DateTime::fromParts(2021, 2, 5, 14, 3, 9));
    EXPECT_EQ(a->notes, std::string("\0\xff", 2));
    EXPECT_FALSE(logs->contains("Loading"));

    auto b = getByKeyName<Gadget>(db, "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "x");
    EXPECT_FALSE(b->count);
    EXPECT_FALSE(b->ratio);
    EXPECT_EQ(b->active, false);
    EXPECT_FALSE(b->seen);
    EXPECT_EQ(b->notes, "2.5");
    EXPECT_TRUE(logs->contains("Loading Gadget"));
}

// A long value comes out of its row once: beside SQLite's own buffer a load holds one copy of it,
// the record's, whether it is stored as text or as bytes and however the record is read.
TEST_F(ModelTest, ALongValueIsHeldOnceOnItsWayFromTheRow)
{
    constexpr std::size_t size = 32u << 20;
    const std::string n = std::to_string(size);
    sqlite("insert into Gadget (key_name, notes) values ('text', printf('%.*c', " + n +
           ", 'n')), ('bytes', zeroblob(" + n + "));");
    for (const std::string key : {"text", "bytes"}) {
        const std::vector<std::pair<const char*, std::function<std::optional<Gadget>()>>> reads = {
            {"by key", [&] { return getByKeyName<Gadget>(db, key); }},
            {"first of a query", [&] { return Query<Gadget>(db).filter("key_name =", key).get(); }},
            {"all of a query",
             [&]() -> std::optional<Gadget> {
                 std::vector<Gadget> all = Query<Gadget>(db).filter("key_name =", key).all();
                 if (all.empty())
                     return std::nullopt;
                 // Moved, since a copy would itself add a second 32 MiB to the measured peak.
                 return std::move(all.front());
             }},
        };
        for (const auto& [how, read] : reads) {
            SCOPED_TRACE(key + ", " + how);
            const std::size_t before = testing::HeapCount::resetPeak();
            const std::optional<Gadget> back = read();
            const std::size_t held = testing::HeapCount::peak() - before;
            ASSERT_TRUE(back && back->notes);
            ASSERT_EQ(back->notes->size(), size);
            EXPECT_TRUE(std::all_of(back->notes->begin(), back->notes->end(),
                                    [&](char c) { return c == (key == "text" ? 'n' : '\0'); }));
            // The limit is 40 MiB: one copy of 32 MiB plus slack for small allocations, while two
            // copies would take 64 MiB.
            EXPECT_LT(held, size + size / 4) << "the load held " << held / (1 << 20) << " MiB";
        }
    }
}

// An older database, written by another tool, lacks columns that the models declare now.
TEST_F(ModelTest, ExistingTableGainsMissingColumnsAndKeepsItsRows)
{
    // A second database with a folder of its own, because the fixture has already made the tables
    // in `db`.
    StoreFixture other;
    other.sqlite("create table TestModel (key_name unique, a);"
                 "insert into TestModel values ('k1', 'one'), ('k2', 'two');"
                 "create table Gadget (key_name unique, name, legacy);"
                 "insert into Gadget values ('g', 'old', 'L');");
    createTables(other.db, {&Gadget::schema()});

    EXPECT_EQ(other.sqlite("select name from pragma_table_info('TestModel');"),
              "key_name\na\nb\nc\nd\ne\n");
    EXPECT_EQ(other.sqlite("select key_name, a, b is null from TestModel order by 1;"),
              "k1|one|1\nk2|two|1\n");
    // Looked at before the put() below, which would set a column outside the schema to NULL.
    EXPECT_EQ(other.sqlite("select legacy from Gadget;"), "L\n");
    EXPECT_TRUE(logs->contains("Created index for TestModel c"));
    EXPECT_TRUE(logs->contains("Created index for Gadget active"));

    auto g = getByKeyName<Gadget>(other.db, "g");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, "old");
    g->count = 5;
    put(other.db, *g);
    EXPECT_EQ(other.sqlite("select name, count from Gadget;"), "old|5\n");

    logs->clear();
    createTables(other.db, {&Gadget::schema()}); // a second start finds nothing to do
    EXPECT_FALSE(logs->contains("Created index"));
}

TEST_F(ModelTest, TableThatCannotBeMadeFailsTheStart)
{
    StoreFixture other;
    // The view takes the table's name, and SQLite can neither add columns to a view nor index it.
    other.sqlite("create view Gadget as select 1 as key_name;");
    EXPECT_THROW(createTables(other.db, {&Gadget::schema()}), DatabaseError);
    EXPECT_TRUE(logs->contains("Creating table Gadget"));
}

TEST_F(ModelTest, FailedPutLogsThrowsAndLeavesTheRecordNew)
{
    // Its schema is not given to createTables(), so it has no table and the write must fail.
    struct Orphan : Record {
        std::optional<std::string> x;
        static const Schema<Orphan>& schema()
        {
            static const Schema<Orphan> s("Orphan", {{"x", &Orphan::x}});
            return s;
        }
    };
    Orphan o;
    o.key_name = "o";
    EXPECT_THROW(put(db, o), DatabaseError);
    EXPECT_FALSE(o.stored);
    EXPECT_TRUE(logs->contains("PUT error"));
}

TEST(SchemaTest, DeclarationsAreChecked)
{
    struct Bad : Record {
        std::optional<base::DateTime> when; // AutoNowAdd without a starting time
        std::optional<std::string> s;
    };
    using F = Field<Bad>;
    EXPECT_THROW(Schema<Bad>("Bad", {F("when", &Bad::when, AutoNowAdd)}), base::ValueError);
    // An automatic time needs a date field. The lines after this refuse names that are not plain
    // identifiers, and key_name, which the base record already has.
    EXPECT_THROW(Schema<Bad>("Bad", {F("s", &Bad::s, AutoNow)}), base::ValueError);
    EXPECT_THROW(Schema<Bad>("Bad", {F("s;drop", &Bad::s)}), base::ValueError);
    EXPECT_THROW(Schema<Bad>("Bad", {F("key_name", &Bad::s)}), base::ValueError);
    EXPECT_THROW(Schema<Bad>("Bad table", {F("s", &Bad::s)}), base::ValueError);
}

} // namespace
} // namespace dravo::store
