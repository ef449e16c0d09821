#include "shelf_fixture.h"
#include "stand_in_station.h"
#include "store/query.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::StandInStation;
using records::Binding;

namespace {

struct Bindings : ::testing::Test {
    // The owner may be a user name or a group id; with a group, user names the person, as in the
    // first test.
    records::Station stationAt(StandInStation& s, const std::string& owner,
                               const std::string& user = "")
    {
        return server.station(owner, s.url("/tag"), s.url("/token"), "station", user);
    }

    Answer bind(const std::string& user, const std::string& tagId, const std::string& address)
    {
        return server.as(user, "POST", "/addBinding", {{"tagId", tagId}, {"address", address}});
    }

    // Filters by tag alone, not by owner, so a size check also counts rows that other users hold
    // for the same tag.
    std::vector<Binding> bindingsOf(const std::string& tagId)
    {
        return store::Query<Binding>(server.db).filter("tagId =", tagId).all();
    }

    dravo::testing::ShelfServer server;
};

} // namespace

TEST_F(Bindings, TakeTheStrongestStationWithItsOwnerAndDisplay)
{
    // The strongest signal, 60, belongs to the station registered second of three and with the
    // lower battery, so neither place nor battery can pass for the rule.
    StandInStation weak, strong, refusing;
    weak.answerSignal(40, 70);
    strong.answerSignal(60, 55);
    refusing.answerTags({404, ""});
    const std::string group = server.groupOf("ann");
    stationAt(weak, "ann");
    const records::Station groupStation = stationAt(strong, group, "ann");
    stationAt(refusing, "ann");

    Answer page = bind("ann", "tag 7/A", "shelf-12");
    EXPECT_EQ(page.status(), 200);
    EXPECT_TRUE(page.has("Bind the next tag"));
    std::vector<Binding> b = bindingsOf("tag 7/A");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].status, "Found");
    EXPECT_EQ(b[0].baseStation, groupStation.id);
    EXPECT_EQ(b[0].owner, group) << "a group's station makes the binding the group's";
    EXPECT_EQ(b[0].signalStrength, 60);
    EXPECT_EQ(b[0].battery, 55);
    EXPECT_EQ(b[0].xSize, 200);
    EXPECT_EQ(b[0].ySize, 96);
    EXPECT_EQ(b[0].colors, "GRAY");
    EXPECT_EQ(b[0].address, "shelf-12");
    // The tag id went as one path segment, blank and slash encoded.
    EXPECT_EQ(strong.paths().back(), "/tag/tag%207%2FA");
    // Each query fetched its own token with the station's refresh token.
    ASSERT_FALSE(strong.tokenForms().empty());
    EXPECT_NE(strong.tokenForms().front().find("grant_type=refresh_token"), std::string::npos);
}

// Each case has a fresh user, user0 to user5, so earlier stations are not asked; the case name
// serves as tag id, so each lookup finds one row.
TEST_F(Bindings, BindAnUnheardTagAsInitWithNothingSet)
{
    struct Case {
        const char* name;
        StandInStation::TagAnswer answer;
        const char* status;
    };
    // The boundary lies between -1 and 0: a strength of 0 is a signal, so a test for a non-zero
    // value would be wrong. Text such as "50" is not converted.
    const std::vector<Case> cases = {
        {"minus one never binds", {200, R"({"signalStrength": -1, "battery": 9})"}, "Init"},
        {"zero binds", {200, R"({"signalStrength": 0})"}, "Found"},
        {"not found", {404, ""}, "Init"},
        {"not JSON", {200, "<html>"}, "Init"},
        {"no signal, as a virtual tag", {200, R"({"signalStrength": null, "battery": 3})"}, "Init"},
        {"signal as text", {200, R"({"signalStrength": "50"})"}, "Init"},
    };
    int n = 0;
    for (const Case& c : cases) {
        StandInStation station;
        station.answerTags(c.answer);
        const std::string user = "user" + std::to_string(n++);
        stationAt(station, user);
        bind(user, c.name, "addr");
        std::vector<Binding> b = bindingsOf(c.name);
        ASSERT_EQ(b.size(), 1u) << c.name;
        EXPECT_EQ(b[0].status, c.status) << c.name;
        if (std::string(c.status) == "Init") {
            EXPECT_EQ(b[0].owner, user);
            // An unset field differs from one that holds 0. The batteries 9 and 3 that came with
            // the unusable signals must be dropped too.
            EXPECT_FALSE(b[0].baseStation || b[0].battery || b[0].signalStrength) << c.name;
        } else {
            EXPECT_EQ(b[0].signalStrength, 0);
            EXPECT_FALSE(b[0].battery) << "a missing battery stays unset";
        }
    }
    // Without any station the binding is made all the same.
    bind("nobody-with-stations", "lonely", "addr");
    ASSERT_EQ(bindingsOf("lonely").size(), 1u);
    EXPECT_EQ(bindingsOf("lonely")[0].status, "Init");
}

TEST_F(Bindings, KeepTheGoodAnswerDespiteADeadAndASlowStation)
{
    dravo::testing::LogCapture log;
    StandInStation good, slow;
    good.answerSignal(30);
    // 7.5 s is beyond the 7 s checked below, and 99 would beat 30, so a stored 30 shows that the
    // late answer was left out.
    slow.answerTags(
        {200, R"({"signalStrength": 99, "battery": 99})", std::chrono::milliseconds(7500)});
    stationAt(good, "ann");
    stationAt(slow, "ann");
    records::Station dead =
        server.station("ann", "http://127.0.0.1:9/tag", "http://127.0.0.1:9/token");

    const auto start = std::chrono::steady_clock::now();
    bind("ann", "T1", "a1");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(7000)) << "the search returns at its limit";
    std::vector<Binding> b = bindingsOf("T1");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].status, "Found");
    EXPECT_EQ(b[0].signalStrength, 30);
    EXPECT_TRUE(log.contains("Station " + *dead.id + " is passed over, no answer")) << log.text();
    // The dead station has failed by itself and gets its own line above, so just the slow one
    // counts as out of time: 1 of 3.
    EXPECT_TRUE(log.contains("1 of 3 stations did not answer for tag T1 in time"));
}

TEST_F(Bindings, MoveAKnownTagToTheNewAddressWithoutAskingStations)
{
    StandInStation station;
    station.answerSignal(50);
    stationAt(station, "ann");
    bind("ann", "T2", "first");
    const std::size_t asked = station.paths().size();
    Binding before = bindingsOf("T2").at(0);

    bind("ann", "T2", "second");
    EXPECT_EQ(station.paths().size(), asked);
    std::vector<Binding> after = bindingsOf("T2");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].address, "second");
    EXPECT_EQ(after[0].status, before.status);
    EXPECT_EQ(after[0].baseStation, before.baseStation);
    EXPECT_EQ(after[0].signalStrength, before.signalStrength);

    // Another user shares no group with ann: his binding is a new one.
    bind("bob", "T2", "his");
    EXPECT_EQ(bindingsOf("T2").size(), 2u);
}

TEST_F(Bindings, UnbindAndRetryOnlyTheUsersOwn)
{
    Binding mine = Binding::make("T3", "a", "ann");
    mine.status = "Found";
    mine.signalStrength = 40;
    store::put(server.db, mine);
    Binding his = Binding::make("T4", "b", "bob");
    store::put(server.db, his);

    // The redirect is the same whether the id belongs to ann or not, so the reply proves nothing
    // and the rows are read again below.
    EXPECT_EQ(server.as("ann", "GET", "/retry?id=" + *mine.id).location(), "/listProblems");
    EXPECT_EQ(server.as("ann", "POST", "/retry", {{"id", *his.id}}).location(), "/listProblems");
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *mine.id)->status, "Reinit");
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *mine.id)->signalStrength, 40);
    EXPECT_FALSE(store::getByKeyName<Binding>(server.db, *his.id)->status);

    EXPECT_EQ(server.as("ann", "POST", "/unbind", {{"id", *his.id}}).location(), "/listStations");
    EXPECT_EQ(server.as("ann", "POST", "/unbind", {{"id", "none"}}).location(), "/listStations");
    EXPECT_TRUE(store::getByKeyName<Binding>(server.db, *his.id));
    server.as("ann", "POST", "/unbind", {{"id", *mine.id}});
    EXPECT_FALSE(store::getByKeyName<Binding>(server.db, *mine.id));
    // Nobody signed in: nothing happens, the visitor is sent to sign in.
    EXPECT_NE(server.as("", "GET", "/unbind?id=" + *his.id).location().find("/login"),
              std::string::npos);
    EXPECT_TRUE(store::getByKeyName<Binding>(server.db, *his.id));
}

TEST_F(Bindings, ListProblemsRuleByRuleWithTheIdsForRetry)
{
    const std::string group = server.groupOf("ann");
    // An absent battery or signal leaves the field unset. The address becomes at- plus the tag, by
    // which the page is searched below.
    auto add = [&](const char* tag, const std::string& owner, const char* status,
                   std::optional<int> battery, std::optional<int> signal) {
        Binding b = Binding::make(tag, std::string("at-") + tag, owner);
        b.status = status;
        if (battery)
            b.battery = *battery;
        if (signal)
            b.signalStrength = *signal;
        store::put(server.db, b);
        return *b.id;
    };
    // 4 and 5 stand on either side of the battery limit, and a signal of 10 is still fine while 7
    // and 2 are not.
    add("weak-battery", "ann", "Found", 4, 50);
    add("fine", "ann", "Found", 5, 10);
    const std::string both = add("both", "ann", "Found", 3, 2);
    add("lost", "ann", "notFound", 1, std::nullopt);
    add("waiting", "ann", "Init", std::nullopt, std::nullopt);
    add("retried", "ann", "Reinit", std::nullopt, 7);
    add("group-weak", group, "Found", 2, 80);
    add("strangers", "bob", "notFound", 1, 1);

    Answer page = server.as("ann", "GET", "/listProblems");
    ASSERT_EQ(page.status(), 200);
    std::vector<std::string> order;
    std::size_t at = 0;
    // Collects the addresses in page order: the searched text is 7 characters long, so the tag
    // name starts there and ends at the next bracket.
    while ((at = page.body().find("<td>at-", at)) != std::string::npos) {
        at += 7;
        order.push_back(page.body().substr(at, page.body().find('<', at) - at));
    }
    // Three rules follow one another: notFound gives lost; a battery below 5 gives weak-battery,
    // both, lost and group-weak; a weak signal gives both and retried. A row is listed once per
    // rule it breaks, unset values break none, and bob's row stays out.
    const std::vector<std::string> expected = {"lost",       "weak-battery", "both",   "lost",
                                               "group-weak", "both",         "retried"};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(page.has("name=\"id\" value=\"" + both + "\""));
    EXPECT_TRUE(server.as("carl", "GET", "/listProblems").has("No tag needs attention."));
}

TEST_F(Bindings, AskTenStationsAtOnce)
{
    std::vector<std::unique_ptr<StandInStation>> stations;
    for (int i = 0; i < 10; ++i) {
        auto& s = stations.emplace_back(std::make_unique<StandInStation>());
        // Strengths run from 10 to 19, so the last station has to be heard for the result to be
        // 19.
        s->answerTags({200, "{\"signalStrength\": " + std::to_string(10 + i) + "}",
                       std::chrono::milliseconds(900)});
        stationAt(*s, "ann");
    }
    const auto start = std::chrono::steady_clock::now();
    bind("ann", "T5", "a5");
    // One after the other, the ten would take 9 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
    EXPECT_EQ(bindingsOf("T5").at(0).signalStrength, 19);
}

TEST_F(Bindings, KeepTheFirstOfEqualStrengths)
{
    StandInStation early, late;
    early.answerTags({200, R"({"signalStrength": 50, "battery": 1})"});
    late.answerTags(
        {200, R"({"signalStrength": 50, "battery": 2})", std::chrono::milliseconds(300)});
    // late is registered first yet answers 300 ms later, so a tie goes by the order of answers and
    // not of registration. The batteries 1 and 2 tell which answer was stored.
    stationAt(late, "ann");
    const records::Station first = stationAt(early, "ann");
    bind("ann", "T6", "a6");
    EXPECT_EQ(bindingsOf("T6").at(0).baseStation, first.id);
    EXPECT_EQ(bindingsOf("T6").at(0).battery, 1);
}
