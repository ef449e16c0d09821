/*
 * Sends requests to the group, route and printer pages of a server built afresh in each test, then
 * checks the answer's status, redirect or markup and reads the store directly to see what was
 * written. Each test makes one Office, whose constructor creates the tables, maps paths to
 * handlers and signs two users in; the cookie jar passed to send decides who is asking. Records
 * come in through the pages' own POSTs or, where a particular state is needed, by store::put. Raw
 * SQL fixes a timestamp, empties a table or makes writes fail.
 */
#include "auth/auth_fixture.h"
#include "jobs/registration.h"
#include "records/design.h"
#include "records/groups.h"
#include "records/printer.h"
#include "records/shelf_labels.h"
#include "store/query.h"
#include "web/page_cache.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace dravo;
using dravo::testing::Answer;
using records::GroupMember;
using records::Printer;
using records::Route;
using records::UserGroup;
using Jar = std::map<std::string, std::string>;

namespace {

/// Keeps whatever it is given, so that a page that should not be cached shows when it is.
class MapCache : public web::PageCache {
public:
    std::optional<std::string> get(std::string_view key) override
    {
        // The map compares std::string keys only, so the view is copied into one for the lookup.
        auto it = kept.find(std::string(key));
        // A missing key gives nullopt, which stays distinct from a cached empty string.
        return it == kept.end() ? std::nullopt : std::optional(it->second);
    }
    void set(std::string_view key, std::string value) override
    {
        // A second set under the same key replaces the earlier value.
        kept[std::string(key)] = std::move(value);
    }
    std::map<std::string, std::string> kept;
};

/// The group, route and printer pages over a fresh store, with two signed-in users and a
/// third account of role "Operator".
struct Office : dravo::testing::AuthServer {
    Office()
    {
        records::createTables(db);
        // Registry and services are filled before the application that is built from them.
        services.provide<web::PageCache>(pageCache);
        jobs::registerHandlers(registry);
        // Only paths listed here reach a handler. The sign-in paths stand beside the pages under
        // test, since refused requests are sent on to "/login".
        app = std::make_unique<web::Application>(
            web::RouteList{{"/connect", "connect.OpenIDConnectLoginHandler"},
                           {"/connectBack", "connect.OpenIDConnectBackHandler"},
                           {"/signon", "signon.SignonRequestHandler"},
                           {"/signon2", "signon.Signon2RequestHandler"},
                           {"/login", "login.LoginHandler"},
                           {"/groupList", "group.GroupListHandler"},
                           {"/showGroupList", "group.ShowGroupListHandler"},
                           {"/group", "group.GroupHandler"},
                           {"/deleteGroup", "group.DeleteGroupHandler"},
                           {"/addGroupMember", "group.AddMemberHandler"},
                           {"/removeGroupMember", "group.RemoveMemberHandler"},
                           {"/routeList", "group.RouteListHandler"},
                           {"/route", "group.RouteHandler"},
                           {"/deleteRoute", "group.DeleteRouteHandler"},
                           {"/printers", "printer.PrintersHandler"},
                           {"/printerList", "printer.PrinterListHandler"},
                           {"/deletePrinter", "printer.DeletePrinterHandler"},
                           {"/assignPrinter", "printer.AssignPrinterHandler"},
                           {"/unassignPrinter", "printer.UnassignPrinterHandler"}},
            registry, services);
        // Accounts must exist before anybody signs in with them or asks for their ids. Otto gets
        // no jar: he serves only as a member, a choice or a stored value, and does not send
        // requests.
        addAccount("zoe@x", "z", "Admin");
        addAccount("anna@x", "a", "User");
        addAccount("otto@x", "o", "Operator");
        zoe = signInAs("zoe@x", "z");
        anna = signInAs("anna@x", "a");
        zoeId = accounts->getId("zoe@x");
        annaId = accounts->getId("anna@x");
        ottoId = accounts->getId("otto@x");
    }

    // Stores a printer under `id`, which is also the key that getByKeyName finds it by. `owner`
    // may be a user's id, a group's id, or empty for a printer that nobody has taken.
    Printer addPrinter(const std::string& id, const std::string& name, const std::string& owner)
    {
        Printer p = Printer::make(id);
        p.name = name;
        p.description = "at " + name;
        p.deviceType = "printserver";
        p.owner = owner;
        store::put(db, p);
        return p;
    }

    /// The id that a redirect to "/group?id=..." names.
    static std::string groupIdOf(const Answer& a)
    {
        const std::string prefix = "/group?id=";
        // Any other redirect gives an empty string, so a caller's check of the id fails instead of
        // going on with a wrong one. The id is returned as it stands in the address, without URL
        // decoding.
        return a.location().starts_with(prefix) ? a.location().substr(prefix.size()) : "";
    }

    MapCache pageCache;
    // `nobody` is not filled by a sign-in, so a request that carries it comes from a stranger.
    Jar zoe, anna, nobody;
    std::string zoeId, annaId, ottoId;
};

} // namespace

TEST(GroupPages, CreateRenameAndListGroups)
{
    Office s;
    Answer empty = s.send("GET", "/showGroupList", {}, &s.zoe);
    ASSERT_EQ(empty.status(), 200);
    EXPECT_TRUE(empty.has("There are no groups yet."));
    // No cookie jar goes along here: the JSON list answers a caller who has not signed in, while
    // the HTML page asks for a sign-in.
    EXPECT_EQ(s.send("GET", "/groupList").body(), "[]");

    // A posted id that names no group is not taken over.
    Answer made = s.send("POST", "/group",
                         {{"id", "chosen"}, {"name", "<Shop>"}, {"description", "night"}}, &s.zoe);
    const std::string id = Office::groupIdOf(made);
    // "chosen" has six characters, so a length of 36 shows that the server made an id of its own.
    // The test stops here otherwise, because the later steps need that id.
    ASSERT_EQ(id.size(), 36u) << made.location();
    std::optional<UserGroup> g = store::getByKeyName<UserGroup>(s.db, id);
    ASSERT_TRUE(g);
    // The owner comes from the session; the form names none.
    EXPECT_EQ(g->owner, s.zoeId);
    EXPECT_FALSE(store::getByKeyName<UserGroup>(s.db, "chosen"));

    Answer list = s.send("GET", "/showGroupList", {}, &s.anna);
    EXPECT_TRUE(list.has("&lt;Shop&gt;"));
    // The escaped name alone would not prove enough: a page could print it in one place and the
    // raw one in another.
    EXPECT_FALSE(list.has("<Shop>"));
    EXPECT_TRUE(list.has("href=\"/group?id=" + id + "\""));
    EXPECT_TRUE(list.has("action=\"/deleteGroup\""));

    // Every signed-in user may rename any group; owner and creation stay.
    s.sqlite("update UserGroup set created = '2021-03-02 09:05:03.250000';");
    Answer renamed =
        s.send("POST", "/group", {{"id", id}, {"name", "Shop"}, {"description", ""}}, &s.anna);
    // Saving an existing group leads back to the list, whereas creating one led to the new group's
    // own page.
    EXPECT_EQ(renamed.location(), "/showGroupList");
    g = store::getByKeyName<UserGroup>(s.db, id);
    EXPECT_EQ(g->name, "Shop");
    // An empty field overwrites the stored "night"; it does not mean "leave as it was".
    EXPECT_EQ(g->description, "");
    EXPECT_EQ(g->owner, s.zoeId);

    // The JSON list is never answered from the cache, so the rename shows at once.
    base::Json groups = base::parseJson(s.send("GET", "/groupList").body());
    ASSERT_EQ(groups.size(), 1u);
    // The time of the rename cannot be known beforehand, so it is taken from the answer itself and
    // only its shape is checked below: 19 characters with a 'T' at index 10, as in
    // 2021-03-02T09:05:03.
    const std::string changed = groups[0].get("lastChange", "");
    // Comparing the whole object also shows that no further field, such as the owner, is given
    // out. The creation time set above loses its fraction: 09:05:03.250000 becomes 09:05:03.
    EXPECT_EQ(base::toJson(groups[0]),
              base::toJson(base::JsonObject{{"id", id},
                                            {"name", "Shop"},
                                            {"description", ""},
                                            {"created", "2021-03-02T09:05:03"},
                                            {"lastChange", changed}}));
    EXPECT_EQ(changed.size(), 19u);
    EXPECT_EQ(changed[10], 'T');
    EXPECT_TRUE(s.pageCache.kept.empty());
}

// A membership is a record with an id of its own, apart from the user's and the group's. The test
// first removes one by that id and then by user and group together.
TEST(GroupPages, MembersAreAddedOnceAndRemovedByTheirOwnId)
{
    Office s;
    const std::string id = Office::groupIdOf(s.send("POST", "/group", {{"name", "Shop"}}, &s.zoe));
    Answer added = s.send("POST", "/addGroupMember", {{"id", id}, {"user", s.annaId}}, &s.zoe);
    EXPECT_EQ(added.location(), "/group?id=" + id);
    // A second add stores nothing and ignores `cont`.
    Answer again = s.send("POST", "/addGroupMember",
                          {{"id", id}, {"user", s.annaId}, {"cont", "/printers"}}, &s.zoe);
    EXPECT_EQ(again.location(), "/group?id=" + id);
    std::vector<records::Membership> members = records::getGroupMembers(s.db, id);
    // One row after two adds shows that the repeat stored nothing, and also that creating the
    // group made Zoe its owner but not a member.
    ASSERT_EQ(members.size(), 1u);
    // A membership belongs to whoever added it, here Zoe, and not to the member.
    EXPECT_EQ(store::getByKeyName<GroupMember>(s.db, members[0].memberId)->owner, s.zoeId);

    // A member without a role record is left out of the page, not out of the store.
    s.send("POST", "/addGroupMember", {{"id", id}, {"user", "ghost"}}, &s.zoe);
    // The store now holds two memberships, Anna's and the ghost's, of which the page shows Anna's.
    Answer page = s.send("GET", "/group?id=" + id, {}, &s.zoe);
    ASSERT_EQ(page.status(), 200);
    EXPECT_TRUE(page.has("name=\"member\" value=\"" + members[0].memberId + "\""));
    EXPECT_TRUE(page.has("Remove<span class=\"visually-hidden\"> anna@x</span>"));
    // The choice of new members holds everybody else, by e-mail address.
    const std::string choice = page.body().substr(page.body().find("id=\"group-new-member\""));
    EXPECT_LT(choice.find("otto@x"), choice.find("zoe@x"));
    // The search ends at the first closing select tag, so Anna's address further down the page
    // would not matter.
    EXPECT_EQ(choice.substr(0, choice.find("</select>")).find("anna@x"), std::string::npos);

    // With a membership's own id, the group id plays no part in the removal. It only says where to
    // return, and is encoded for that: the space becomes %20.
    Answer removed = s.send("POST", "/removeGroupMember",
                            {{"member", members[0].memberId}, {"id", "other group"}}, &s.zoe);
    EXPECT_EQ(removed.location(), "/group?id=other%20group");
    EXPECT_EQ(records::getGroupMembers(s.db, id).size(), 1u); // the ghost stays

    // A caller that knows only the user's id removes the user's membership of that group; one
    // that names nobody in it hears why, and nothing changes.
    s.send("POST", "/addGroupMember", {{"id", id}, {"user", s.annaId}}, &s.zoe);
    ASSERT_EQ(records::getGroupMembers(s.db, id).size(), 2u);
    // The cases share one store and must run in this order. Two memberships are there at first,
    // the ghost's and Anna's; the first two cases leave both, the third removes Anna's, and the
    // fourth finds it gone. `left` is the number of memberships after each case.
    struct Case {
        std::string member, group;
        int status;
        std::size_t left;
    } cases[] = {
        {s.annaId, "other group", 422, 2}, // anna is a member of `id` only
        {"none", id, 422, 2},
        {s.annaId, id, 302, 1},
        {s.annaId, id, 422, 1}, // gone already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member + " in " + c.group);
        Answer answer =
            s.send("POST", "/removeGroupMember", {{"member", c.member}, {"id", c.group}}, &s.zoe);
        EXPECT_EQ(answer.status(), c.status);
        // A success is a bare redirect, so only the refusals have a text to check.
        if (c.status == 422) {
            EXPECT_TRUE(answer.has("no member of this group")) << answer.body();
        }
        EXPECT_EQ(records::getGroupMembers(s.db, id).size(), c.left);
    }
    EXPECT_EQ(records::getGroupMembers(s.db, id).at(0).userId, "ghost");
}

// `cont` names the page to go on to after adding or removing a member. An address that is not
// accepted is dropped without an error, and the group's page is used instead.
TEST(GroupPages, ContinuesOnlyToAddressesOfThisServer)
{
    Office s;
    // An absolute address counts as this server's own only with this scheme, host and port in
    // front.
    const std::string site = "http://127.0.0.1:8080";
    // The first two addresses come back unchanged, the rest give way to the group page, where
    // "g&x=1" is encoded as g%26x%3D1. "//elsewhere.example/" begins with a slash, yet a browser
    // reads it as another host. CR and LF would start a new header line in the answer. The string
    // with a NUL is built with an explicit length, because a plain literal would end at "/user",
    // an acceptable path.
    struct Case {
        std::string cont, expected;
    } cases[] = {
        {"/useredit?email=anna%40x", "/useredit?email=anna%40x"},
        {site + "/userlist", site + "/userlist"},
        {"", "/group?id=g%26x%3D1"},
        {"https://elsewhere.example/", "/group?id=g%26x%3D1"},
        {"//elsewhere.example/", "/group?id=g%26x%3D1"},
        {"/userlist\r\nSet-Cookie: a=b", "/group?id=g%26x%3D1"},
        {std::string("/user\0list", 9), "/group?id=g%26x%3D1"},
        {"/user\x7flist", "/group?id=g%26x%3D1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cont);
        // Adding a member who is already there ignores `cont`, so a row left by an earlier case
        // would spoil this one.
        s.sqlite("delete from GroupMember;");
        // No group with this id is stored: adding a member does not need one to exist.
        EXPECT_EQ(s.send("POST", "/addGroupMember",
                         {{"id", "g&x=1"}, {"user", s.annaId}, {"cont", c.cont}}, &s.zoe)
                      .location(),
                  c.expected);
        // The add must have stored its row for any `cont`, accepted or not; at(0) throws if it did
        // not.
        const std::string member = records::getGroupMembers(s.db, "g&x=1").at(0).memberId;
        EXPECT_EQ(s.send("POST", "/removeGroupMember",
                         {{"member", member}, {"id", "g&x=1"}, {"cont", c.cont}}, &s.zoe)
                      .location(),
                  c.expected);
    }
}

TEST(GroupPages, DeletingAGroupTakesItsMembershipsAndLeavesItsPrinters)
{
    Office s;
    const std::string id = Office::groupIdOf(s.send("POST", "/group", {{"name", "Shop"}}, &s.zoe));
    // Three members, so that a deletion that took only the first membership would show.
    for (const std::string& user : {s.zoeId, s.annaId, s.ottoId})
        s.send("POST", "/addGroupMember", {{"id", id}, {"user", user}}, &s.zoe);
    s.addPrinter("p1", "Dock", id);
    // Anna deletes a group that Zoe owns: any signed-in user may.
    EXPECT_EQ(s.send("POST", "/deleteGroup", {{"id", id}}, &s.anna).location(), "/showGroupList");
    EXPECT_TRUE(store::Query<GroupMember>(s.db).all().empty());
    EXPECT_FALSE(store::getByKeyName<UserGroup>(s.db, id));
    // The printer keeps the id of a group that is gone. Code that follows a printer's owner must
    // therefore cope with an id that leads nowhere.
    EXPECT_EQ(store::getByKeyName<Printer>(s.db, "p1")->owner, id);
    // Deleting a group that no longer exists is no error and gives the same redirect.
    EXPECT_EQ(s.send("POST", "/deleteGroup", {{"id", id}}, &s.anna).location(), "/showGroupList");
}

TEST(GroupPages, GroupPageSplitsPrintersAndStationsByOwner)
{
    Office s;
    const std::string id = Office::groupIdOf(s.send("POST", "/group", {{"name", "Shop"}}, &s.zoe));
    s.addPrinter("p-own", "Own <b>printer</b>", id);
    s.addPrinter("p-free", "Free printer", "");
    records::Station station;
    // The store finds a record by key_name while the page's forms carry its id, so both get the
    // same value.
    station.key_name = station.id = "st1";
    station.name = "Hall station";
    // `user` is who registered the station and `owner` is who holds it now. Handing a station to a
    // group changes only the owner.
    station.owner = station.user = s.zoeId;
    store::put(s.db, station);
    // Stations that another user registered are listed, but only their user hands them over
    // or takes them back: the page offers Zoe no form that would do nothing.
    records::Station others = station;
    others.key_name = others.id = "st2";
    others.name = "Other station";
    others.owner = others.user = "someone-else";
    store::put(s.db, others);
    // The copy keeps "someone-else" as its user, so st3 is in the group without being Zoe's to
    // take back.
    others.key_name = others.id = "st3";
    others.name = "Other group station";
    others.owner = id;
    store::put(s.db, others);

    Answer page = s.send("GET", "/group?id=" + id, {}, &s.zoe);
    ASSERT_EQ(page.status(), 200);
    const std::string& body = page.body();
    // The list of assigned printers comes before the choice of new ones, so a name's position in
    // the page tells which of the two it belongs to.
    const std::size_t assigned = body.find("class=\"assigned group-printers\"");
    const std::size_t offered = body.find("id=\"group-new-printer\"");
    ASSERT_NE(assigned, std::string::npos);
    ASSERT_NE(offered, std::string::npos);
    EXPECT_LT(assigned, body.find("Own &lt;b&gt;printer&lt;/b&gt;"));
    EXPECT_LT(body.find("Own &lt;b&gt;printer&lt;/b&gt;"), offered);
    EXPECT_GT(body.find("<option value=\"p-free\">Free printer</option>"), offered);
    EXPECT_EQ(body.find("<b>printer"), std::string::npos);
    EXPECT_TRUE(page.has("<option value=\"st1\">Hall station</option>"));
    EXPECT_TRUE(page.has("action=\"/assignStation\""));
    EXPECT_FALSE(page.has("<option value=\"st2\">"));
    // The station is listed by name, yet the next check finds no form field that carries its id.
    EXPECT_TRUE(page.has("Other group station"));
    EXPECT_FALSE(page.has("name=\"stationId\" value=\"st3\""));
    // With her own station already in the group, nothing is left to offer.
    station.owner = id;
    // Storing under the same key replaces st1, which now belongs to the group but still has Zoe as
    // its user. That gives her the form to take it back.
    store::put(s.db, station);
    Answer handed = s.send("GET", "/group?id=" + id, {}, &s.zoe);
    EXPECT_TRUE(handed.has("name=\"stationId\" value=\"st1\""));
    EXPECT_FALSE(handed.has("action=\"/assignStation\""));

    // Without a group the page is only the form for a new one.
    Answer fresh = s.send("GET", "/group?id=nothing", {}, &s.zoe);
    // The empty id field means that saving this form creates a group, as an id that names none is
    // not taken over.
    EXPECT_TRUE(fresh.has("name=\"id\" value=\"\""));
    EXPECT_FALSE(fresh.has("action=\"/assignPrinter\""));
    EXPECT_FALSE(fresh.has("action=\"/addGroupMember\""));
}

TEST(PrinterPages, ListDeleteAssignAndUnassign)
{
    Office s;
    Answer none = s.send("GET", "/printers", {}, &s.anna);
    EXPECT_TRUE(none.has("No printer has registered yet."));
    EXPECT_EQ(s.send("GET", "/printerList").body(), "[]");

    s.addPrinter("p1", "Dock <1>", s.annaId);
    // This printer gets no owner, description or device type. The page must cope with the gaps,
    // and the JSON list below gives null for the unset fields it contains.
    Printer nobodys = Printer::make("p2");
    nobodys.name = "Hall";
    // A fixed time makes the text in the page and in the list predictable.
    nobodys.timestamp = base::DateTime::fromParts(2021, 2, 3, 4, 5, 6);
    store::put(s.db, nobodys);

    Answer page = s.send("GET", "/printers", {}, &s.zoe);
    EXPECT_TRUE(page.has("Dock &lt;1&gt;"));
    EXPECT_LT(page.body().find("Dock &lt;1&gt;"), page.body().find("Hall"));
    EXPECT_TRUE(page.has("<td>2021-02-03 04:05:06</td>"));
    base::Json list = base::parseJson(s.send("GET", "/printerList").body());
    ASSERT_EQ(list.size(), 2u);
    // The printer list writes its times with a space between date and time, unlike the 'T' of the
    // group list. Scripts read this text, so spacing and field order are pinned as well.
    EXPECT_EQ(base::toJson(list[1]), R"({"id": "p2", "name": "Hall", "description": null, )"
                                     R"("timestamp": "2021-02-03 04:05:06", "deviceType": null})");

    // Any group id, known or not, becomes the owner; the page to return to is encoded.
    EXPECT_EQ(
        s.send("POST", "/assignPrinter", {{"id", "g/1?x"}, {"printer", "p1"}}, &s.zoe).location(),
        "/group?id=g%2F1%3Fx");
    EXPECT_EQ(store::getByKeyName<Printer>(s.db, "p1")->owner, "g/1?x");
    EXPECT_EQ(
        s.send("POST", "/unassignPrinter", {{"id", "other"}, {"printer", "p1"}}, &s.zoe).location(),
        "/group?id=other");
    // Unassigning empties the owner whatever group is posted: "other" did not hold the printer,
    // "g/1?x" did.
    EXPECT_EQ(store::getByKeyName<Printer>(s.db, "p1")->owner, "");
    // An unknown printer changes nothing and is not reported; the answer is the usual redirect.
    EXPECT_EQ(
        s.send("POST", "/assignPrinter", {{"id", "g"}, {"printer", "none"}}, &s.zoe).location(),
        "/group?id=g");

    // Deletion acts on GET as well; a later list shows it at once.
    EXPECT_EQ(s.send("GET", "/deletePrinter?id=p1", {}, &s.zoe).location(), "/printers");
    // The printer is already gone here, and a repeated deletion still ends at the list.
    EXPECT_EQ(s.send("POST", "/deletePrinter", {{"id", "p1"}}, &s.zoe).location(), "/printers");
    EXPECT_FALSE(store::getByKeyName<Printer>(s.db, "p1"));
    EXPECT_EQ(base::parseJson(s.send("GET", "/printerList").body()).size(), 1u);
    EXPECT_TRUE(s.pageCache.kept.empty());
}

// A name is not required of scripts, so a nameless group or route must still be nameable in
// the question before it is deleted.
TEST(Pages, DeletionQuestionsNameANamelessRecord)
{
    Office s;
    s.send("POST", "/group", {{"name", ""}}, &s.zoe);
    s.send("POST", "/route", {{"name", ""}}, &s.zoe);
    // The route's redirect leads to the list and does not name the new id, so the id is read from
    // the store.
    const std::string routeId = *store::Query<Route>(s.db).all().at(0).id;
    for (const std::string& page :
         std::vector<std::string>{"/showGroupList", "/routeList", "/route?id=" + routeId}) {
        SCOPED_TRACE(page);
        Answer a = s.send("GET", page, {}, &s.zoe);
        ASSERT_EQ(a.status(), 200);
        // One check serves all three pages: the first asks about a group, the other two about a
        // route.
        EXPECT_TRUE(a.has("Delete the group “(no name)”") || a.has("Delete the route “(no name)”"));
        // Empty quotation marks would mean that some question used the blank name as it is.
        EXPECT_FALSE(a.has("“”"));
    }
}

TEST(RoutePages, CreateEditAndDeleteRoutes)
{
    Office s;
    EXPECT_TRUE(s.send("GET", "/routeList", {}, &s.zoe).has("There are no print routes yet."));
    Answer form = s.send("GET", "/route?id=nothing", {}, &s.zoe);
    ASSERT_EQ(form.status(), 200);
    EXPECT_TRUE(form.has("name=\"id\" value=\"\""));

    // Builds a complete route form in which only id and name vary, so that both posts below differ
    // in nothing else.
    const auto fields = [](const std::string& id, const std::string& name) {
        return std::vector<std::pair<std::string, std::string>>{
            {"id", id},         {"name", name},    {"description", "d"}, {"user", "u1"},
            {"design", "des1"}, {"printer", "p1"}, {"criteria", "K-1"}};
    };
    EXPECT_EQ(s.send("POST", "/route", fields("chosen", "Beta"), &s.anna).location(), "/routeList");
    EXPECT_EQ(s.send("POST", "/route", fields("", "<Alpha>"), &s.zoe).location(), "/routeList");
    // Sorted by name, "<Alpha>" comes first, as '<' precedes 'B' in ASCII. Beta, which Anna
    // created, is therefore routes[1].
    std::vector<Route> routes = store::Query<Route>(s.db).order("name").all();
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_NE(routes[1].id, "chosen");
    EXPECT_EQ(routes[1].owner, s.annaId);
    EXPECT_EQ(routes[1].criteria, "K-1");

    Answer list = s.send("GET", "/routeList", {}, &s.anna);
    EXPECT_TRUE(list.has("&lt;Alpha&gt;"));
    EXPECT_LT(list.body().find("&lt;Alpha&gt;"), list.body().find("Beta"));

    // An edit replaces every field, empty ones too, and keeps id and owner.
    const std::string beta = *routes[1].id;
    s.send("POST", "/route",
           {{"id", beta},
            {"name", "Beta"},
            {"description", ""},
            {"user", ""},
            {"design", ""},
            {"printer", ""},
            {"criteria", ""}},
           &s.zoe);
    Route edited = *store::getByKeyName<Route>(s.db, beta);
    // Zoe made the edit, but the route stays Anna's.
    EXPECT_EQ(edited.owner, s.annaId);
    EXPECT_EQ(edited.design, "");
    EXPECT_EQ(edited.criteria, "");

    EXPECT_EQ(s.send("POST", "/deleteRoute", {{"id", beta}}, &s.zoe).location(), "/routeList");
    EXPECT_EQ(s.send("POST", "/deleteRoute", {{"id", beta}}, &s.zoe).location(), "/routeList");
    // Only Beta went, and deleting it a second time did not touch the other route.
    EXPECT_EQ(store::Query<Route>(s.db).all().size(), 1u);
}

// Zoe opens a route whose stored user, design and printer are all values that the form would not
// offer her. Each must still appear as the selected option, or saving the form unchanged would
// replace it.
TEST(RoutePages, FormOffersUsersDesignsAndPrintersAndKeepsStoredValues)
{
    Office s;
    s.addPrinter("p1", "Dock", s.annaId);
    records::Design mine = records::Design::make("d-mine", s.zoeId, "Design");
    mine.name = "Crate label";
    store::put(s.db, mine);
    // Folders are stored as designs of another kind, so this one is Zoe's own and still must not
    // be offered for printing.
    records::Design folder = records::Design::make("d-folder", s.zoeId, "Folder");
    folder.name = "A folder";
    store::put(s.db, folder);
    records::Design annas = records::Design::make("d-anna", s.annaId, "Design");
    annas.name = "Anna's label";
    store::put(s.db, annas);
    Route r = Route::make(s.annaId);
    r.name = "Night";
    r.user = s.ottoId;    // an operator: never offered
    r.design = "d-anna";  // not the viewer's
    r.printer = "p-gone"; // deleted since
    r.criteria = "K";
    store::put(s.db, r);

    Answer form = s.send("GET", "/route?id=" + *r.id, {}, &s.zoe);
    ASSERT_EQ(form.status(), 200);
    // Zoe is an administrator and Anna a user. By address Anna would come first, so the order
    // checked next can only come from the role.
    const std::string& body = form.body();
    // Administrators come before users; operators only as the stored value.
    EXPECT_LT(body.find(">zoe@x</option>"), body.find(">anna@x</option>"));
    EXPECT_TRUE(form.has("<option value=\"" + s.ottoId + "\" selected>otto@x (not offered)"));
    // The first and last occurrence are the same, so Otto appears once: as the stored value and
    // not among the regular choices as well.
    EXPECT_EQ(body.find("otto@x"), body.rfind("otto@x"));
    EXPECT_TRUE(form.has("<option value=\"d-mine\">Crate label</option>"));
    EXPECT_FALSE(form.has("A folder"));
    // The stored design may show up by its id, but its name belongs to another user. Both
    // spellings of the apostrophe are tried, so that escaping cannot hide a match.
    EXPECT_FALSE(form.has("Anna&#39;s label") || form.has("Anna's label"));
    EXPECT_TRUE(form.has("<option value=\"d-anna\" selected>"));
    EXPECT_TRUE(form.has("<option value=\"p-gone\" selected>"));
    EXPECT_TRUE(form.has("<option value=\"p1\">Dock</option>"));
}

TEST(Pages, NeedSignInRefuseGetOfPostsAndReportFailedWrites)
{
    Office s;
    for (const char* page : {"/showGroupList", "/group", "/routeList", "/route", "/printers"}) {
        SCOPED_TRACE(page);
        EXPECT_NE(s.send("GET", page, {}, &s.nobody).location().find("/login?msg="),
                  std::string::npos);
    }
    // With a printer that has an owner, a deletion, assignment or unassignment that slipped
    // through would leave a trace.
    s.addPrinter("p1", "Dock", "u");
    struct Post {
        const char* path;
        std::vector<std::pair<std::string, std::string>> form;
    } posts[] = {
        {"/group", {{"name", "G"}}},
        {"/addGroupMember", {{"id", "g"}, {"user", "u"}}},
        {"/deleteGroup", {{"id", "g"}}},
        {"/route", {{"name", "R"}}},
        {"/deletePrinter", {{"id", "p1"}}},
        {"/assignPrinter", {{"id", "g"}, {"printer", "p1"}}},
        {"/unassignPrinter", {{"id", "g"}, {"printer", "p1"}}},
    };
    for (const Post& p : posts) {
        SCOPED_TRACE(p.path);
        EXPECT_NE(s.send("POST", p.path, p.form, &s.nobody).location().find("/login?msg="),
                  std::string::npos);
    }
    // The redirect alone does not prove that a handler stopped in time, so the store is checked
    // for anything written before it.
    EXPECT_TRUE(store::Query<UserGroup>(s.db).all().empty());
    EXPECT_TRUE(store::Query<GroupMember>(s.db).all().empty());
    EXPECT_TRUE(store::Query<Route>(s.db).all().empty());
    EXPECT_EQ(store::getByKeyName<Printer>(s.db, "p1")->owner, "u");

    // Zoe is signed in, so these refusals are due to the method alone. "/deletePrinter" is not
    // among them because it accepts GET, and "/group" and "/route" answer GET with their forms.
    for (const char* path :
         {"/addGroupMember?id=g&user=u", "/removeGroupMember?member=m", "/deleteGroup?id=g",
          "/deleteRoute?id=r", "/assignPrinter?id=g", "/unassignPrinter?id=g"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(s.send("GET", path, {}, &s.zoe).status(), 405);
    }
    EXPECT_TRUE(store::Query<GroupMember>(s.db).all().empty());

    // A write the store refuses is an error, not a redirect as if it had been saved.
    for (const char* table : {"UserGroup", "GroupMember", "Route", "Printer"})
        s.sqlite(std::string("create trigger refuse_") + table + " before insert on " + table +
                 " begin select raise(abort, 'refused'); end;" + " create trigger refuse_up_" +
                 table + " before update on " + table +
                 " begin select raise(abort, 'refused'); end;");
    // SQLite's raise(abort) makes the statement fail. Both inserts and updates are blocked, since
    // three of these requests add a row while assigning a printer changes one that exists.
    EXPECT_EQ(s.send("POST", "/group", {{"name", "G"}}, &s.zoe).status(), 500);
    EXPECT_EQ(s.send("POST", "/addGroupMember", {{"id", "g"}, {"user", "u"}}, &s.zoe).status(),
              500);
    EXPECT_EQ(s.send("POST", "/route", {{"name", "R"}}, &s.zoe).status(), 500);
    // The printer has to exist for this check: with an unknown one nothing would be written, and
    // the answer would be a redirect.
    EXPECT_EQ(s.send("POST", "/assignPrinter", {{"id", "g"}, {"printer", "p1"}}, &s.zoe).status(),
              500);
}
