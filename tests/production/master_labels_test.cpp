/*
 * Checks that a master's cached values, its stored record and its published messages stay
 * consistent when values are replaced, set or updated. Reads come from masterGet; changes go back
 * whole through masterReplace, conditionally through masterSet, or in place through update. The
 * tests then compare the cache with storedCode, the database side, and with published(), the
 * recorded messages. Every test starts from the record m1 at version v1.
 */
#include "base/error.h"
#include "base/log.h"
#include "master_fixture.h"
#include "production/master_labels.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dravo::production {
namespace {

using base::Json;
using base::parseJson;

class MasterLabelsTest : public ::testing::Test, public testing::MasterFixture {
protected:
    MasterLabelsTest()
    {
        addRecord("m1", R"({"$version": "v1", "main": "D", "deviceId": "line1"})");
        base::logger("vform").setLevel(base::LogLevel::Debug);
    }

    // Must stay above `capture`, which is built from it: members are initialised in declaration
    // order and destroyed in reverse, so the capture ends first.
    std::shared_ptr<base::MemoryLogHandler> logLines = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture{logLines, "vform"};
};

TEST_F(MasterLabelsTest, HandsOutCopiesOfTheRecordAndOfTheCachedSet)
{
    Json first = *masters.masterGet("m1");
    first["main"] = "changed";
    EXPECT_EQ(masters.masterGet("m1")->at("main").text(), "D");

    Json stored = parseJson(R"({"$version": "v2", "id": "L", "price": "12"})");
    masters.masterReplace("m1", stored);
    // Changes the caller's object after the hand-over. Cache and record must both still say 12, so
    // neither may depend on that object.
    stored["price"] = "13";
    EXPECT_EQ(masters.masterGet("m1")->at("price"), Json("12"));
    EXPECT_EQ(parseJson(storedCode("m1")).at("price"), Json("12"));
    EXPECT_TRUE(published().empty());
}

TEST_F(MasterLabelsTest, ReadsNoMasterWhereTheRecordIsMissingOrOfAnotherKind)
{
    addRecord("design", R"([{"type": "#Label"}])", records::design_status::Design);
    EXPECT_FALSE(masters.masterGet("nothing"));
    EXPECT_TRUE(logLines->contains("Design nothing not found"));
    EXPECT_FALSE(masters.masterGet("design"));

    // Publishing is requested with `true`, so the empty channel below shows that a refused replace
    // sends no message.
    EXPECT_THROW(masters.masterReplace("design", parseJson(R"({"id": "x"})"), true),
                 base::KeyError);
    EXPECT_THROW(masters.masterReplace("nothing", parseJson(R"({"id": "x"})"), true),
                 base::KeyError);
    EXPECT_EQ(storedCode("design"), R"([{"type": "#Label"}])");
    EXPECT_TRUE(published().empty());
}

TEST_F(MasterLabelsTest, RefusesASetWorkedOutFromAnOlderVersion)
{
    // This copy carries version v1. The replace below moves the master to v2, so both conditional
    // calls return false and number 7 reaches neither cache nor record.
    Json counted = *masters.masterGet("m1");
    counted["_labelNo"] = 7;
    masters.masterReplace("m1", parseJson(R"({"$version": "v2", "id": "NEW"})"));

    EXPECT_FALSE(masters.masterSet("m1", counted));
    EXPECT_FALSE(masters.cacheRangeIfCurrent("m1", counted));
    EXPECT_EQ(masters.masterGet("m1")->at("id").text(), "NEW");
    EXPECT_EQ(parseJson(storedCode("m1")).at("id").text(), "NEW");

    // A fresh read carries v2, so the same kind of change is now accepted and written to the
    // record too.
    Json current = *masters.masterGet("m1");
    current["_labelNo"] = 8;
    EXPECT_TRUE(masters.masterSet("m1", current));
    EXPECT_EQ(parseJson(storedCode("m1")).at("_labelNo"), Json(8));
}

TEST_F(MasterLabelsTest, PublishesUpdateOrResetWithoutInternalMembers)
{
    masters.masterReplace(
        "m1", parseJson(R"({"$version": "v2", "id": "", "price": 3, "$pdf": "x"})"), true);
    masters.masterPublish("m1", parseJson(R"({"$version": "v3", "main": "D", "deviceId": "d"})"));
    // No record m2 exists, and publishing works without one. Its only member starts with "$" and
    // is left out, which leaves an empty reset.
    masters.masterPublish("m2", parseJson(R"({"$version": "v3"})"));
    const auto messages = published();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].first, "m1");
    EXPECT_EQ(base::toJson(messages[0].second), R"({"update": {"id": "", "price": 3}})");
    EXPECT_EQ(base::toJson(messages[1].second), R"({"reset": {"main": "D", "deviceId": "d"}})");
    EXPECT_EQ(messages[2].first, "m2");
    EXPECT_EQ(base::toJson(messages[2].second), R"({"reset": {}})");
}

TEST_F(MasterLabelsTest, KeepsOneCallbackAMaster)
{
    masters.masterSetNotify("m1", nullptr); // no entry: nothing happens
    std::vector<std::string> calls;
    masters.masterSetNotify("m1", [&](const Json&) { calls.push_back("f"); });
    masters.masterSetNotify("m1", [&](const Json&) { calls.push_back("g"); });
    masters.notifyHandler("m1")(Json::object());
    EXPECT_EQ(calls, std::vector<std::string>{"g"});
    masters.masterSetNotify("m1", nullptr);
    EXPECT_FALSE(masters.notifyHandler("m1"));
}

TEST_F(MasterLabelsTest, ChangesInPlaceAreNeverLostBetweenThreads)
{
    masters.masterReplace("m1", parseJson(R"({"$version": "v1", "id": "L", "_labelNo": 0})"));
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Reading and adding happen inside one update call. If two threads could both read
                // 5, both would write 6 and the total would fall short of 4 × 500 = 2000.
                masters.update("m1", [](Json& v) { v["_labelNo"] = v.at("_labelNo").asInt() + 1; });
                EXPECT_EQ(masters.masterGet("m1")->at("id").text(), "L");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(masters.masterGet("m1")->at("_labelNo").asInt(), kThreads * kEach);
    // With `true` as last argument the change must show up in the stored record, not just in the
    // cache.
    masters.update(
        "m1", [](Json& v) { v["_labelNo"] = 1; }, true);
    EXPECT_EQ(parseJson(storedCode("m1")).at("_labelNo"), Json(1));
}

TEST_F(MasterLabelsTest, FailedWriteLeavesCacheAndChannelAlone)
{
    masters.masterReplace("m1", parseJson(R"({"$version": "v1", "id": "L"})"));
    // Without its table the next write has to fail, while the values cached just before can still
    // be served.
    sqlite("drop table Design;");
    EXPECT_ANY_THROW(
        masters.masterReplace("m1", parseJson(R"({"$version": "v2", "id": "M"})"), true));
    EXPECT_EQ(masters.masterGet("m1")->at("id").text(), "L");
    EXPECT_TRUE(published().empty());
}

} // namespace
} // namespace dravo::production
