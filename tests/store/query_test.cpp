/*
 * Checks how Query turns conditions, order and left-out fields into SQL, which records come back,
 * and which errors reach the caller. Each test starts with the same five TestModel rows, added by
 * the fixture under the keys 1 to 5. Joining the keys of a result into one string lets a single
 * comparison cover both the choice of rows and their order.
 */
#include "store/model.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

namespace dravo::store {
namespace {

using testing::StoreFixture;

class QueryTest : public ::testing::Test, public StoreFixture {
protected:
    QueryTest()
    {
        // An empty list is enough: createTables() makes the table of TestModel by itself.
        createTables(db, {});
        // Rows 2 and 3 share a time to test a tie in the order, and rows 4 and 5 tell NULL from an
        // empty string.
        add("1", "x", "b", base::DateTime::fromParts(2021, 1, 1, 10));
        add("2", "y", "a", base::DateTime::fromParts(2021, 1, 1, 12));
        add("3", "x", "c", base::DateTime::fromParts(2021, 1, 1, 12));
        add("4", std::nullopt, "d", std::nullopt);
        add("5", "", "e", std::nullopt);
    }

    void add(std::string key, std::optional<std::string> a, std::string c,
             std::optional<base::DateTime> e)
    {
        TestModel t;
        t.key_name = std::move(key);
        t.a = std::move(a);
        t.c = std::move(c);
        t.e = e;
        put(db, t);
    }

    static std::string keys(const std::vector<TestModel>& records)
    {
        std::string out;
        for (const TestModel& r : records)
            out += r.key_name.value_or("-");
        return out;
    }
};

TEST_F(QueryTest, ConditionsAndOrder)
{
    struct Case {
        std::vector<std::pair<std::string, Value>> filters;
        std::vector<std::string> order;
        std::string keys;
    };
    // In the last case rows 2 and 3 tie on the latest time and `c` puts a before c; row 1 follows;
    // rows 4 and 5 have no time and come last, as SQLite ranks NULL lowest. Hence 23145.
    const std::vector<Case> cases = {
        {{}, {}, "12345"},
        {{{"a =", "x"}}, {}, "13"},
        {{{"a==", "x"}, {"key_name>", "1"}}, {}, "3"},
        {{{"a !=", "x"}}, {}, "25"}, // NULL is left out
        {{{"a =", ""}}, {}, "5"},    // "" is not NULL
        {{{"a is", nullptr}}, {}, "4"},
        {{{"a is not", nullptr}, {"c like", "%"}}, {"-c"}, "5312"},
        {{{"e >=", base::DateTime::fromParts(2021, 1, 1, 11)}}, {}, "23"},
        {{}, {"-e", "c"}, "23145"},
    };
    for (const Case& c : cases) {
        Query<TestModel> q(db);
        for (const auto& [cond, value] : c.filters)
            q.filter(cond, value);
        for (const std::string& key : c.order)
            q.order(key);
        EXPECT_EQ(keys(q.all()), c.keys) << q.sql();
    }
}

TEST_F(QueryTest, ConditionsAreProgramTextOnly)
{
    // A condition is one known field and one operator. The value travels apart from it, so text
    // that carries a value, a second statement or a placeholder is refused.
    for (const char* cond : {"a = 1 or 1=1 --", "a; drop table TestModel", "zz =", "a", "a ~",
                             "a = ?", "= a", "", "a in",
                             "a =="
                             "="})
        EXPECT_THROW(Query<TestModel>(db).filter(cond, "x"), base::ValueError) << cond;
    for (const char* key : {"", "-", "c desc", "-zz", "c,a"})
        EXPECT_THROW(Query<TestModel>(db).order(key), base::ValueError) << key;
    EXPECT_EQ(keys(Query<TestModel>(db).filter("A  =", "y").all()), "2");
}

TEST_F(QueryTest, GetAndFetch)
{
    EXPECT_EQ(Query<TestModel>(db).order("-c").get()->key_name, "5");
    EXPECT_FALSE(Query<TestModel>(db).filter("a =", "none").get());
    Query<TestModel> q(db);
    q.filter("a =", "x").order("c");
    EXPECT_EQ(keys(q.fetch(10)), "13");
    EXPECT_EQ(keys(Query<TestModel>(db).fetch(2)), "12");
    EXPECT_EQ(keys(Query<TestModel>(db).fetch(2, 5)), "12"); // the offset is not applied
    EXPECT_TRUE(Query<TestModel>(db).fetch(0).empty());
    EXPECT_FALSE(Query<TestModel>(db).cursor());
}

TEST_F(QueryTest, FieldsLeftOutStayEmptyAndTheRestIsRead)
{
    const std::vector<TestModel> read =
        Query<TestModel>(db).filter("a =", "x").without("c").order("-c").all();
    ASSERT_EQ(keys(read), "31"); // the order and the conditions may name what is left out
    EXPECT_FALSE(read[0].c);
    EXPECT_EQ(read[0].a, "x");
    EXPECT_EQ(read[0].e, base::DateTime::fromParts(2021, 1, 1, 12));
    for (const char* field : {"", "key_name", "zz", "c, a", "c --"})
        EXPECT_THROW(Query<TestModel>(db).without(field), base::ValueError) << field;
}

TEST_F(QueryTest, ErrorsReachTheCaller)
{
    // Declares a column that the table lacks. The name passes the query's own check against the
    // schema, so the error comes from the database as DatabaseError, not ValueError.
    struct Wider : Record {
        std::optional<std::string> a;
        std::optional<std::string> missing;
        static const Schema<Wider>& schema()
        {
            static const Schema<Wider> s("TestModel",
                                         {{"a", &Wider::a}, {"missing", &Wider::missing}});
            return s;
        }
    };
    EXPECT_THROW(Query<Wider>(db).filter("missing =", "x").fetch(10), DatabaseError);
    EXPECT_THROW(Query<Wider>(db).filter("missing =", "x").get(), DatabaseError);
    Query<Wider> q(db);
    q.order("missing");
    // The loop's query runs in begin(), so a failure surfaces before the first pass through the
    // body.
    EXPECT_THROW(q.begin(), DatabaseError);
}

TEST_F(QueryTest, LoopReadsFirstSoItsBodyMayWrite)
{
    Query<TestModel> q(db);
    int seen = 0;
    for (const TestModel& r : q) {
        TestModel copy = r;
        copy.key_name = *r.key_name + "x";
        put(db, copy);
        ++seen;
    }
    // The five rows added by the body do not join the running loop; the next loop runs the query
    // afresh and sees ten.
    EXPECT_EQ(seen, 5);
    seen = 0;
    for (const TestModel& r : q) {
        (void)r;
        ++seen;
    }
    EXPECT_EQ(seen, 10);

    std::string keys;
    for (const TestModel& r : Query<TestModel>(db).filter("a =", "x").order("-c"))
        keys += *r.key_name;
    // Each copy shares the `c` of its original: c for 3 and 3x, then b for 1 and 1x.
    EXPECT_EQ(keys, "33x11x"); // a chain on a temporary feeds the loop
}

} // namespace
} // namespace dravo::store
