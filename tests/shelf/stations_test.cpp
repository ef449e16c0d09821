/*
 * Drives base-station registration, listing, deletion and hand-over through the server's own
 * pages, with StandInStation as the remote side. A registration takes three requests: posting the
 * description address, returning from the first sign-on, and returning from the second; a state
 * value taken from each redirect links one request to the next. Most checks then read the store
 * directly, because a refused request often answers with the same redirect as an accepted one.
 * Hand-overs leave work to queued tasks, so those tests call runTasks before they look at owners.
 */
#include "shelf/registration_pages.h"
#include "shelf_fixture.h"
#include "stand_in_station.h"
#include "store/query.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::StandInStation;
using records::Binding;
using records::Station;

namespace {

/// The value of query parameter `name` in an address.
std::string param(const std::string& url, const std::string& name)
{
    // In an address without "?", npos + 1 wraps to 0 and the whole address is searched as if it
    // were a query.
    const std::string query = url.substr(url.find('?') + 1);
    // Matching the name together with "=" keeps "state" from matching a longer name such as
    // "state2". The first match wins, and an absent parameter looks the same as an empty one.
    for (const std::string& pair : base::split(query, '&'))
        if (pair.starts_with(name + "="))
            return base::percentDecode(pair.substr(name.size() + 1), true);
    return "";
}

/// The names of the query parameters in order.
std::vector<std::string> names(const std::string& url)
{
    std::vector<std::string> out;
    // Names are not decoded and keep their order, so comparing the result with a list also checks
    // the order of the parameters.
    for (const std::string& pair : base::split(url.substr(url.find('?') + 1), '&'))
        out.push_back(pair.substr(0, pair.find('=')));
    return out;
}

struct Stations : ::testing::Test {
    // Reads all stations whoever owns them, which the list page would not show.
    std::vector<Station> stations() { return store::Query<Station>(server.db).all(); }

    /// The first two steps of a registration begun by `user`; gives the second state.
    std::string throughStepTwo(const std::string& user)
    {
        // No status is checked here: if a step fails, its redirect lacks a state and the caller's
        // next request fails instead.
        Answer first = server.as(user, "POST", "/addStation",
                                 {{"descriptionUrl", station.url("/describe")},
                                  {"name", "Aisle 4"},
                                  {"description", "front shelves"}});
        // The return from the first sign-on is sent with no user signed in; the state alone ties
        // it to the one who began.
        Answer second = server.as("", "GET",
                                  "/registerAuthorized?state=" + param(first.location(), "state") +
                                      "&code=register-code");
        return param(second.location(), "state");
    }

    // Members are destroyed in reverse order, so the server under test goes first while the
    // station it talks to is still up.
    StandInStation station;
    dravo::testing::ShelfServer server;
};

} // namespace

TEST_F(Stations, RegisterThroughTwoSignOnsAndKeepTheSecretsSealed)
{
    // Capturing starts before the first request, so the search for secrets at the end covers the
    // whole registration.
    dravo::testing::LogCapture log;
    Answer first = server.as("ann", "POST", "/addStation",
                             {{"descriptionUrl", station.url("/describe")},
                              {"name", "Aisle 4"},
                              {"description", "front shelves"}});
    ASSERT_EQ(first.status(), 302);
    EXPECT_TRUE(first.location().starts_with(station.url("/signon") + "?"));
    EXPECT_EQ(
        names(first.location()),
        (std::vector<std::string>{"client_id", "scope", "redirect_uri", "state", "response_type"}));
    EXPECT_EQ(param(first.location(), "client_id"), "station-register");
    EXPECT_EQ(param(first.location(), "redirect_uri"), "http://127.0.0.1:8080/registerAuthorized");
    const std::string state1 = param(first.location(), "state");
    EXPECT_EQ(state1.size(), 36u);

    Answer second =
        server.as("", "GET", "/registerAuthorized?state=" + state1 + "&code=register-code");
    ASSERT_EQ(second.status(), 302) << second.body();
    EXPECT_EQ(names(second.location()),
              (std::vector<std::string>{"state", "client_id", "redirect_uri", "scope",
                                        "response_type", "access_type"}));
    EXPECT_EQ(param(second.location(), "client_id"), "dravo-at-station");
    EXPECT_EQ(param(second.location(), "scope"), "label");
    EXPECT_EQ(param(second.location(), "access_type"), "offline");
    const std::string state2 = param(second.location(), "state");
    EXPECT_NE(state2, state1);

    // Only the user who began may finish, and a visitor is sent to sign in first.
    EXPECT_EQ(server.as("bob", "GET", "/applicationAuthorized?state=" + state2 + "&code=label-code")
                  .status(),
              403);
    EXPECT_NE(server.as("", "GET", "/applicationAuthorized?state=" + state2 + "&code=label-code")
                  .location()
                  .find("/login"),
              std::string::npos);
    // Neither refused attempt stored a station, nor did it use up the state: the same state and
    // code succeed for ann just below.
    EXPECT_TRUE(stations().empty());
    Answer third =
        server.as("ann", "GET", "/applicationAuthorized?state=" + state2 + "&code=label-code");
    EXPECT_EQ(third.location(), "/listStations");

    std::vector<Station> stored = stations();
    ASSERT_EQ(stored.size(), 1u);
    const Station& s = stored[0];
    EXPECT_EQ(s.owner, "ann");
    EXPECT_EQ(s.user, "ann");
    EXPECT_EQ(s.name, "Aisle 4");
    EXPECT_EQ(s.clientId, "dravo-at-station");
    EXPECT_EQ(s.labelUrl, station.url("/tag"));
    EXPECT_EQ(s.authUrl, station.url("/token"));
    // The stored fields hold sealed text, so they are compared after opening them with the
    // server's own box.
    EXPECT_EQ(server.box.open(*s.clientSecret), StandInStation::clientSecret);
    EXPECT_EQ(server.box.open(*s.refreshToken), StandInStation::refreshToken);

    // The registration cannot be replayed: its state is gone once the station is stored.
    EXPECT_EQ(server.as("ann", "GET", "/applicationAuthorized?state=" + state2 + "&code=label-code")
                  .status(),
              400);
    EXPECT_EQ(server.as("", "GET", "/registerAuthorized?state=" + state1 + "&code=register-code")
                  .status(),
              400);
    EXPECT_EQ(stations().size(), 1u);

    // The station serves a binding with the credentials it keeps.
    station.answerSignal(44);
    server.as("ann", "POST", "/addBinding", {{"tagId", "T9"}, {"address", "a9"}});
    // ann chose no station for the binding; it was given the one just registered, whose scripted
    // answer reports a signal.
    EXPECT_EQ(store::Query<Binding>(server.db).filter("tagId =", "T9").get()->baseStation, s.id);

    Answer page = server.as("ann", "GET", "/listStations");
    EXPECT_TRUE(page.has("Aisle 4"));
    const std::string dump = server.sqlite(".dump");
    // Finding the client id proves that the dump really contains the station's row; without this,
    // the searches for secrets below would also pass on an empty dump.
    ASSERT_NE(dump.find("dravo-at-station"), std::string::npos);
    for (const char* secret : {StandInStation::clientSecret, StandInStation::refreshToken}) {
        EXPECT_FALSE(page.has(secret));
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

// Walks through the registration and breaks it at one step after another. The status tells the
// cases apart: 400 for a state that does not fit the step, 502 when the remote side fails or its
// answer cannot be used.
TEST_F(Stations, RegistrationFailuresStoreNothing)
{
    // Nobody signed in: nothing is fetched.
    Answer visitor =
        server.as("", "POST", "/addStation", {{"descriptionUrl", station.url("/describe")}});
    EXPECT_NE(visitor.location().find("/login"), std::string::npos);
    EXPECT_TRUE(station.paths().empty());
    // Signed in, the visitor comes back to the address by GET and finds the form again.
    EXPECT_EQ(server.as("ann", "GET", "/addStation").location(), "/listStations#add-station");

    EXPECT_EQ(server.as("ann", "POST", "/addStation", {{"descriptionUrl", station.url("/nothing")}})
                  .location(),
              "/listStations");
    EXPECT_EQ(server.as("ann", "POST", "/addStation", {{"descriptionUrl", "file:///etc/passwd"}})
                  .status(),
              502);
    // A description far longer than any station's is not read to its end.
    EXPECT_EQ(
        server
            .as("ann", "POST", "/addStation", {{"descriptionUrl", station.url("/describe-padded")}})
            .status(),
        502);
    EXPECT_EQ(server.as("", "GET", "/registerAuthorized?state=unknown&code=x").status(), 400);

    Answer first =
        server.as("ann", "POST", "/addStation", {{"descriptionUrl", station.url("/describe")}});
    const std::string state1 = param(first.location(), "state");
    EXPECT_EQ(server.as("", "GET", "/registerAuthorized?state=" + state1 + "&code=bad").status(),
              502);
    // Now the code is good, so the failure comes from the registration itself. Getting 502 and not
    // 400 also shows that the failed try before it left the first state usable.
    station.registrationStatus = 403;
    EXPECT_EQ(server.as("", "GET", "/registerAuthorized?state=" + state1 + "&code=register-code")
                  .status(),
              502);
    // The first state alone does not finish a registration.
    EXPECT_EQ(server.as("ann", "GET", "/applicationAuthorized?state=" + state1 + "&code=label-code")
                  .status(),
              400);

    // Registration has to work again for throughStepTwo to reach the second sign-on, where only
    // the refresh token is now withheld.
    station.registrationStatus = 200;
    station.givesRefreshToken = false;
    const std::string state2 = throughStepTwo("ann");
    EXPECT_EQ(server.as("ann", "GET", "/applicationAuthorized?state=" + state2 + "&code=label-code")
                  .status(),
              502);
    // The same state is used once more: 502 instead of 400 means that the attempt without a
    // refresh token did not consume it.
    EXPECT_EQ(
        server.as("ann", "GET", "/applicationAuthorized?state=" + state2 + "&code=wrong").status(),
        502);
    EXPECT_TRUE(stations().empty());
}

TEST(SignOnAddress, JoinsAnExistingQueryWithAnAmpersand)
{
    // The blank becomes "+" and the "&" inside a value becomes "%26", so a value cannot be taken
    // for the start of another parameter.
    EXPECT_EQ(shelf::signOnAddress("https://s/signon", {{"a", "x y"}, {"b", "&"}}),
              "https://s/signon?a=x+y&b=%26");
    EXPECT_EQ(shelf::signOnAddress("https://s/signon?tenant=4", {{"a", "1"}}),
              "https://s/signon?tenant=4&a=1");
}

TEST_F(Stations, ListAndDeleteOnlyTheUsersOwn)
{
    const std::string group = server.groupOf("ann");
    Station own = server.station("ann", "http://127.0.0.1:9/tag", "", "Own one");
    // The owner is the group, so the station is neither listed for ann nor deletable by her,
    // although her name is given with it.
    Station handed = server.station(group, "http://127.0.0.1:9/tag", "", "Handed one", "ann");
    Station bobs = server.station("bob", "http://127.0.0.1:9/tag", "", "Bob's");
    Binding bound = Binding::make("T", "a", "ann");
    bound.baseStation = own.id;
    store::put(server.db, bound);

    Answer list = server.as("ann", "GET", "/listStations");
    EXPECT_TRUE(list.has("Own one"));
    EXPECT_FALSE(list.has("Handed one"));
    // The name is looked for in its HTML-escaped form; the raw apostrophe could be missing from
    // the page merely because of escaping.
    EXPECT_FALSE(list.has("Bob&#39;s"));
    EXPECT_FALSE(list.has("href=\"/addBinding\"")) << "a bare link would bind an empty tag id";

    // A group's station, another user's and an unknown id all get the ordinary redirect, so only
    // the count after the loop shows that nothing was deleted.
    for (const std::string& id : {*handed.id, *bobs.id, std::string("none")})
        EXPECT_EQ(server.as("ann", "POST", "/deleteStation", {{"id", id}}).location(),
                  "/listStations");
    EXPECT_EQ(stations().size(), 3u);
    server.as("ann", "POST", "/deleteStation", {{"id", *own.id}});
    EXPECT_FALSE(store::getByKeyName<Station>(server.db, *own.id));
    // Deleting a station leaves its bindings alone, so a binding can name a station that no longer
    // exists.
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *bound.id)->baseStation, own.id);
    EXPECT_TRUE(server.as("carl", "GET", "/listStations").has("no base station of your own"));
}

TEST_F(Stations, HandOverToAGroupAndBackWithTheBindings)
{
    const std::string group = server.groupOf("ann");
    Station s = server.station("ann", "http://127.0.0.1:9/tag", "");
    // A credential that no longer opens is kept as it is through the hand-over.
    const std::string foreign = shelf::SecretBox::withKey(std::string(32, 'x')).seal("old");
    s.clientSecret = foreign;
    s.refreshToken = "plain-refresh";
    store::put(server.db, s);
    Binding through = Binding::make("T1", "a", "ann");
    through.baseStation = s.id;
    store::put(server.db, through);
    // This binding names no station and must stay with ann when the station's bindings move.
    Binding other = Binding::make("T2", "b", "ann");
    store::put(server.db, other);

    Answer handed =
        server.as("ann", "POST", "/assignStation", {{"id", group}, {"stationId", *s.id}});
    EXPECT_EQ(handed.location(), "/group?id=" + group);
    // Bindings are moved by a queued task, so their owners can be checked only after the queue has
    // run.
    server.runTasks();
    EXPECT_EQ(store::getByKeyName<Station>(server.db, *s.id)->owner, group);
    // The comparison is with the sealed text itself: opening and sealing it again is not possible
    // without the other key.
    EXPECT_EQ(store::getByKeyName<Station>(server.db, *s.id)->clientSecret, foreign);
    // A refresh token stored in the clear before sealing is sealed by the store.
    const std::optional<std::string> refresh =
        store::getByKeyName<Station>(server.db, *s.id)->refreshToken;
    // Stops the test here if the token is missing, since the next line dereferences it.
    ASSERT_TRUE(refresh && shelf::SecretBox::isSealed(*refresh));
    EXPECT_EQ(server.box.open(*refresh), "plain-refresh");
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *through.id)->owner, group);
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *other.id)->owner, "ann");
    EXPECT_FALSE(server.as("ann", "GET", "/listStations").has(*s.id));

    server.as("ann", "POST", "/unassignStation", {{"id", group}, {"stationId", *s.id}});
    server.runTasks();
    EXPECT_EQ(store::getByKeyName<Station>(server.db, *s.id)->owner, "ann");
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *through.id)->owner, "ann");
}

TEST_F(Stations, RefuseHandOversToAnythingButAGroupOrOfAnotherUsersStation)
{
    Station s = server.station("ann", "http://127.0.0.1:9/tag", "");
    const std::string group = server.groupOf("bob");
    struct Case {
        const char* user;
        std::string id;
    };
    // In turn: a target that is a user, a target that is no group and needs escaping, another
    // user's station, and a visitor.
    for (const Case& c :
         {Case{"ann", "bob"}, Case{"ann", "a&b=c"}, Case{"bob", group}, Case{"", group}}) {
        Answer a =
            server.as(c.user, "POST", "/assignStation", {{"id", c.id}, {"stationId", *s.id}});
        // Encoding keeps "a&b=c" a single value; left raw, "b=c" would become a second parameter.
        EXPECT_EQ(a.location(), "/group?id=" + base::percentEncode(c.id)) << c.id;
    }
    // A hand-over changes data, so a plain link must not be able to start one, even for the
    // station's owner.
    EXPECT_EQ(
        server.as("ann", "GET", "/assignStation?id=" + group + "&stationId=" + *s.id).status(),
        405);
    // Runs whatever the refused requests might have queued, so that a late move would show in the
    // owner check.
    server.runTasks();
    EXPECT_EQ(store::getByKeyName<Station>(server.db, *s.id)->owner, "ann");
    // The task itself answers only to this process.
    Binding b = Binding::make("T", "a", "ann");
    // Gives the task something to move; without a binding on this station the check below could
    // not fail.
    b.baseStation = s.id;
    store::put(server.db, b);
    EXPECT_EQ(server.as("", "POST", "/moveBinding", {{"stationId", *s.id}, {"owner", "mallory"}})
                  .status(),
              200); // refused, and answered empty like every task
    EXPECT_EQ(store::getByKeyName<Binding>(server.db, *b.id)->owner, "ann");
}

TEST(StationMoves, LetTheLastHandOverAskedForWin)
{
    shelf::StationMoves moves;
    const auto first = moves.ticket("s1");
    const auto second = moves.ticket("s1");
    // Tickets are counted for each station separately: two for "s1" leave the first one for "s2"
    // at 1.
    EXPECT_EQ(moves.ticket("s2"), 1u);
    std::vector<std::string> applied;
    // The tickets are applied in reverse: the later one runs, then the earlier one is refused and
    // its callback is not called. An apply without a ticket still runs after that.
    EXPECT_TRUE(moves.apply("s1", second, [&] { applied.push_back("group"); }));
    EXPECT_FALSE(moves.apply("s1", first, [&] { applied.push_back("user"); }));
    EXPECT_TRUE(moves.apply("s1", std::nullopt, [&] { applied.push_back("untold"); }));
    EXPECT_EQ(applied, (std::vector<std::string>{"group", "untold"}));
}
