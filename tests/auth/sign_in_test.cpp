#include "auth/signon_handlers.h"
#include "auth_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::AuthServer;
using dravo::testing::LogCapture;
using Jar = std::map<std::string, std::string>;

namespace {

std::string queryValue(const std::string& url, const std::string& name)
{
    std::size_t at = url.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return base::percentDecode(url.substr(at, url.find('&', at) - at), true);
}

/// Starts a sign-in with `partner` and gives the state that the partner is to send back.
std::string startSignIn(AuthServer& s, const std::string& partner, Jar& jar,
                        const std::string& next = "/")
{
    Answer a = s.send(
        "GET", "/connect?partner=" + partner + "&continue=" + base::percentEncode(next), {}, &jar);
    return queryValue(a.location(), "state");
}

void plantCode(AuthServer& s, const std::string& code, const std::string& json)
{
    s.cache.set(auth::kSignonSpace, code, json, std::chrono::seconds(600), auth::kSignonVersion);
}

} // namespace

TEST(SignIn, LocalAccountSignsInAndReachesTheAskedPage)
{
    AuthServer s;
    s.addAccount("admin@x", "pw", "Admin");
    LogCapture logs;
    Jar jar;
    Answer choice = s.browse("GET", "/userlist", {}, jar);
    ASSERT_TRUE(choice.has("Sign in with DRAVO"));
    Answer login = s.browse("GET", "/connect?partner=local&continue=%2Fuserlist", {}, jar);
    ASSERT_TRUE(login.has("action=\"/signon2\""));
    std::string sessionId = AuthServer::valueOf(login.body(), "sessionId");
    Answer list =
        s.browse("POST", "/signon2",
                 {{"sessionId", sessionId}, {"email", "admin@x"}, {"password", "pw"}}, jar);
    EXPECT_EQ(list.status(), 200);
    EXPECT_TRUE(list.has("<td>admin@x</td>"));
    EXPECT_TRUE(list.has("href=\"/userlist\" aria-current=\"page\""));
    ASSERT_TRUE(jar.contains("QLX_SESSION"));
    EXPECT_FALSE(jar.contains("QLX_STATE"));

    const std::string id = s.accounts->getId("admin@x");
    auto user = store::getByKeyName<auth::User>(s.db, id).value();
    EXPECT_EQ(user.email, "admin@x");
    EXPECT_EQ(user.loginCount, 1);

    // Nothing the sign-in handled appears in the log.
    for (const auto& [name, value] : jar)
        EXPECT_FALSE(logs.contains(value)) << name;
    EXPECT_FALSE(logs.contains(sessionId));
    EXPECT_FALSE(logs.text().find("pw&") != std::string::npos);
    EXPECT_FALSE(logs.contains("code="));
}

TEST(SignIn, SessionCookieIsHttpOnlyAndLax)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    Jar jar;
    std::string state = startSignIn(s, "local", jar);
    plantCode(s, "c1", R"({"client_id": "local-client", "client_secret": "provider-secret",
                          "userInfo": {"email": "ann@x", "name": "Ann"}})");
    Answer back = s.send("GET", "/connectBack?state=" + state + "&code=c1", {}, &jar);
    bool found = false;
    for (const std::string& line : back.setCookies())
        if (line.starts_with("QLX_SESSION=")) {
            found = true;
            EXPECT_NE(line.find("; HttpOnly"), std::string::npos);
            EXPECT_NE(line.find("; SameSite=Lax"), std::string::npos);
            EXPECT_EQ(line.find("Secure"), std::string::npos);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(s.send("GET", "/", {}, &jar).has("Signed in as Ann"));
}

TEST(SignIn, ContinuationRefusesForeignStatesCodesAndPlaces)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    const std::string good = R"({"client_id": "local-client", "client_secret": "provider-secret",
                                 "userInfo": {"email": "ann@x", "name": null}})";
    struct Case {
        std::string what, partner, code, next;
        bool ownCookie;
        bool signedIn;
        std::string landing;
    } cases[] = {
        {"good", "local", good, "/useredit", true, true, "/useredit"},
        {"no state cookie", "local", good, "/", false, false, ""},
        {"code of another client", "local",
         R"({"client_id": "single-client", "client_secret": "provider-secret",
             "userInfo": {"email": "ann@x"}})",
         "/", true, false, ""},
        {"code without secret for the local partner", "local",
         R"({"client_id": "local-client", "userInfo": {"email": "ann@x"}})", "/", true, false, ""},
        {"continue to another site", "local", good, "http://evil.example/", true, true, "/"},
        {"continue by //", "local", good, "//evil.example/", true, true, "/"},
        {"account unknown", "local",
         R"({"client_id": "local-client", "client_secret": "s", "userInfo": {"email": "zed@x"}})",
         "/", true, false, ""},
    };
    for (const Case& c : cases) {
        Jar jar;
        std::string state = startSignIn(s, c.partner, jar, c.next);
        plantCode(s, "code-1", c.code);
        Jar sent = c.ownCookie ? jar : Jar{};
        Answer back = s.send("GET", "/connectBack?state=" + state + "&code=code-1", {}, &sent);
        EXPECT_EQ(sent.contains("QLX_SESSION"), c.signedIn) << c.what;
        if (c.signedIn)
            EXPECT_EQ(back.location(), c.landing) << c.what;
        else
            EXPECT_TRUE(back.location().starts_with("/login?msg=")) << c.what;
        if (!c.ownCookie)
            continue;
        // A code and a state count once.
        EXPECT_FALSE(s.cache.get(auth::kSignonSpace, "code-1", auth::kSignonVersion)) << c.what;
        Answer replay = s.send("GET", "/connectBack?state=" + state + "&code=code-1", {}, &jar);
        EXPECT_TRUE(replay.location().starts_with("/login?msg=")) << c.what;
    }
}

TEST(SignIn, SingleUserPartnerSignsInTheOneUserWithoutRoleRecord)
{
    AuthServer s;
    Jar jar;
    Answer home = s.browse("GET", "/connect?partner=single&continue=/", {}, jar);
    EXPECT_TRUE(home.has("Signed in as User"));
    const std::string id = s.accounts->userIdFor("single", "User");
    EXPECT_FALSE(s.accounts->roleRecord(id));
    EXPECT_TRUE(s.accounts->verifyLicense(id, "Admin"));
    EXPECT_FALSE(s.accounts->isAdministrator(id));
    EXPECT_EQ(s.send("GET", "/userlist", {}, &jar).status(), 403);
}

TEST(SignIn, DeletedAccountLosesItsSessionAtOnce)
{
    AuthServer s;
    s.addAccount("admin@x", "pw", "Admin");
    Jar jar = s.signInAs("admin@x", "pw");
    ASSERT_EQ(s.send("GET", "/userlist", {}, &jar).status(), 200);
    // As the command-line tool does it, from outside the server.
    s.sqlite("delete from LocalUser; delete from License;");
    Answer after = s.send("GET", "/userlist", {}, &jar);
    EXPECT_EQ(after.status(), 302);
    EXPECT_TRUE(after.location().starts_with("http://127.0.0.1:8080/login?"));
    // A new account of the same address is a new sign-in, not the old session.
    s.addAccount("admin@x", "new", "User");
    EXPECT_FALSE(s.send("GET", "/", {}, &jar).has("Signed in as"));
}

TEST(SignIn, LoginPageListsPartnersAndGoesStraightOnWithOne)
{
    AuthServer s;
    Answer page = s.send("GET", "/login?msg=%3Cb%3Ehi%3C%2Fb%3E&continue=/useredit");
    EXPECT_EQ(page.status(), 200);
    EXPECT_TRUE(page.has("&lt;b&gt;hi&lt;/b&gt;"));
    EXPECT_FALSE(page.has("<b>hi</b>"));
    for (const char* partner : {"outside", "single", "local"})
        EXPECT_TRUE(
            page.has(std::string("/connect?partner=") + partner + "&amp;continue=%2Fuseredit"))
            << partner;
    EXPECT_TRUE(page.has("Sign in with DRAVO"));

    base::Json one = dravo::testing::authConfig();
    one["openIdConnect"]["connectPartners"].members().erase("outside");
    one["openIdConnect"]["connectPartners"].members().erase("single");
    AuthServer alone(one);
    Answer straight = alone.send("GET", "/login?continue=http://evil.example/");
    EXPECT_EQ(straight.location(), "/connect?partner=local&continue=%2F");
    EXPECT_TRUE(alone.send("GET", "/connect?partner=nobody").location().starts_with("/login?msg="));
}

TEST(SignIn, LogoutEndsTheSessionAndTheRememberedSignon)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    Jar jar = s.signInAs("ann@x", "pw");
    ASSERT_TRUE(jar.contains("QLX_SIGNON"));
    ASSERT_TRUE(s.send("GET", "/", {}, &jar).has("Signed in as ann@x"));
    Jar stolen = jar;
    Answer out = s.send("GET", "/logout", {}, &jar);
    EXPECT_EQ(out.location(), "/");
    EXPECT_FALSE(jar.contains("QLX_SESSION"));
    EXPECT_FALSE(jar.contains("QLX_SIGNON"));
    // The session is gone on the server too, not only in this browser.
    EXPECT_FALSE(s.send("GET", "/", {}, &stolen).has("Signed in as"));
    EXPECT_TRUE(s.browse("GET", "/connect?partner=local", {}, jar).has("action=\"/signon2\""));
}
