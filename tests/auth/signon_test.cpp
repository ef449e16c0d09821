#include "auth/signon_handlers.h"
#include "auth/web_forms.h"
#include "auth_fixture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::AuthServer;
using dravo::testing::LogCapture;
using Form = std::vector<std::pair<std::string, std::string>>;

namespace {

const std::string kBack = "http://127.0.0.1:8080/connectBack";

std::string signonUrl(const std::string& client, const std::string& back,
                      const std::string& state = "s1")
{
    return "/signon?response_type=code&client_id=" + client +
           "&redirect_uri=" + base::percentEncode(back) + "&state=" + base::percentEncode(state);
}

std::string queryValue(const std::string& url, const std::string& name)
{
    std::size_t at = url.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return base::percentDecode(url.substr(at, url.find('&', at) - at), true);
}

std::optional<base::Json> codeRecord(AuthServer& s, const std::string& code)
{
    auto v = s.cache.get(auth::kSignonSpace, code, auth::kSignonVersion);
    if (!v)
        return std::nullopt;
    return base::parseJson(std::get<std::string>(*v));
}

/// Signs on at the provider alone and gives the redirect back to the client, whose way back is
/// this server's own "/connectBack".
Answer signOn(AuthServer& s, const std::string& client, const std::string& email,
              const std::string& password, std::map<std::string, std::string>& jar,
              const std::string& state = "s1")
{
    const std::string back = s.https ? "https://127.0.0.1:8080/connectBack" : kBack;
    Answer form = s.send("GET", signonUrl(client, back, state), {}, &jar);
    return s.send("POST", "/signon2",
                  {{"sessionId", AuthServer::valueOf(form.body(), "sessionId")},
                   {"email", email},
                   {"password", password}},
                  &jar);
}

} // namespace

TEST(Signon, RefusedClientsGetAnEmptyAnswer)
{
    AuthServer s;
    LogCapture logs;
    struct Case {
        std::string client, back;
        bool accepted, logged;
    } cases[] = {
        {"", kBack, false, true},
        {"unknown", kBack, false, true},
        // The server's own client returns only to its own "/connectBack", on the address the
        // request came to.
        {"local-client", kBack, true, false},
        {"local-client", "HTTP://127.0.0.1:8080/connectBack", true, false},
        {"local-client", "http://127.0.0.1:9/connectBack", false, false},
        {"local-client", "http://127.0.0.2:8080/connectBack", false, false},
        {"local-client", "https://127.0.0.1:8080/connectBack", false, false},
        {"local-client", kBack + "/more", false, false},
        {"local-client", kBack + "?next=/", false, false},
        {"local-client", "http://evil.example/?x=" + kBack, false, false},
        {"local-client", "http://127.0.0.1:8080@evil.example:8080/connectBack", false, false},
        {"single-client", "http://127.0.0.1:9/connectBack", false, false},
        // Other clients: scheme, host, port and path of a registered address, exactly.
        {"exact-client", "https://labels.example.com/back", true, false},
        {"exact-client", "https://LABELS.example.com:443/back", true, false},
        {"exact-client", "https://labels.example.com:8443/back", false, false},
        {"exact-client", "http://labels.example.com/back", false, false},
        {"exact-client", "https://labels.example.com/back/more", false, false},
        {"exact-client", "https://labels.example.com.evil.example/back", false, false},
        {"exact-client", "http://127.0.0.1:7000/cb", true, false}, // an anchored literal pattern
        {"exact-client", "http://127.0.0.1:7001/cb", false, false},
        {"loose-client", "https://a.example.org/back/here", false, false}, // a pattern: ignored
        {"closed-client", kBack, false, false},
    };
    for (const Case& c : cases) {
        Answer a = s.send("GET", signonUrl(c.client, c.back));
        EXPECT_EQ(a.status(), 200) << c.client << " " << c.back;
        EXPECT_EQ(a.has("name=\"sessionId\""), c.accepted) << c.client << " " << c.back;
        if (!c.accepted) {
            EXPECT_EQ(a.body(), "");
            EXPECT_TRUE(a.setCookies().empty());
        }
        EXPECT_EQ(logs.contains("Illegal clientId " + c.client + " for login"), c.logged)
            << c.client;
    }
}

TEST(Signon, FormClearsTheRememberedSignonAndSavesTheRequest)
{
    AuthServer s;
    Answer a = s.send("GET", signonUrl("local-client", kBack) + "&error=/login%3Fmsg%3Dx");
    ASSERT_EQ(a.status(), 200);
    EXPECT_EQ(a.setCookies(), std::vector<std::string>{"QLX_SIGNON=;path=/;"});
    std::string sessionId = AuthServer::valueOf(a.body(), "sessionId");
    auto saved = codeRecord(s, sessionId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(base::toJson(*saved),
              R"({"state": "s1", "redirectUrl": ")" + kBack + R"(", "clientId": "local-client"})");
    EXPECT_TRUE(a.has("href=\"/login?msg=x\""));
    // Only a path or an http(s) address becomes the way back.
    Answer script = s.send("GET", signonUrl("local-client", kBack) + "&error=javascript:alert(1)");
    EXPECT_FALSE(script.has("href=\"javascript:"));
    EXPECT_TRUE(script.has("action=\"/signon2\""));
}

TEST(Signon, PasswordCompletesWithCodeCookieAndFormEncodedState)
{
    AuthServer s;
    s.addAccount("ann@x", "geheim", "User");
    LogCapture logs;
    std::map<std::string, std::string> jar;
    Answer back = signOn(s, "local-client", "ann@x", "geheim", jar, "a b&c");
    ASSERT_EQ(back.status(), 302);
    ASSERT_TRUE(back.location().starts_with(kBack + "?state=a+b%26c&code="));
    std::string code = queryValue(back.location(), "code");
    auto record = codeRecord(s, code);
    ASSERT_TRUE(record);
    EXPECT_EQ(base::toJson(*record), R"({"client_id": "local-client", "client_secret": )"
                                     R"("provider-secret", "userInfo": {"email": "ann@x", )"
                                     R"("name": null}})");
    const auth::LocalUser ann = s.accounts->findByEmail("ann@x").value();
    std::string cookie = "QLX_SIGNON=" + *ann.id + "." +
                         base::toHex(base::hmacMd5("credential-key", *ann.id)) +
                         ";Max-Age=8640000;path=/;HttpOnly;SameSite=Lax;";
    EXPECT_EQ(back.setCookies(), std::vector<std::string>{cookie});
    EXPECT_TRUE(logs.contains("Sign on ann@x successful"));

    // The remembered sign-on completes at once with a new code, and no form.
    Answer again = s.send("GET", signonUrl("local-client", kBack, ""), {}, &jar);
    EXPECT_EQ(again.status(), 302);
    EXPECT_TRUE(again.location().starts_with(kBack + "?state=&code="));
    EXPECT_NE(queryValue(again.location(), "code"), code);
    EXPECT_TRUE(codeRecord(s, code)); // both stay readable
}

TEST(Signon, RememberedSignonOfAGoneAccountOrABrokenCookieShowsTheForm)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    std::map<std::string, std::string> jar;
    signOn(s, "local-client", "ann@x", "pw", jar);
    ASSERT_TRUE(jar.contains("QLX_SIGNON"));
    const std::string good = jar["QLX_SIGNON"];
    LogCapture logs;
    struct Case {
        std::string cookie;
        bool traceback;
    } cases[] = {{good.substr(0, good.find('.') + 1) + std::string(32, '0'), false},
                 {"no-point", true}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> browser{{"QLX_SIGNON", c.cookie}};
        Answer a = s.send("GET", signonUrl("local-client", kBack), {}, &browser);
        EXPECT_TRUE(a.has("name=\"sessionId\"")) << c.cookie;
        EXPECT_FALSE(browser.contains("QLX_SIGNON"));
        EXPECT_EQ(logs.contains("Signon Cookie"), c.traceback) << c.cookie;
    }
    s.accounts->delUser("ann@x");
    Answer gone = s.send("GET", signonUrl("local-client", kBack), {}, &jar);
    EXPECT_TRUE(gone.has("name=\"sessionId\""));
    EXPECT_FALSE(jar.contains("QLX_SIGNON"));
}

TEST(Signon, ACopiedRememberedSignonEndsWithSignOutANewPasswordOrRoleOrTheAccount)
{
    using Jar = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        std::function<void(AuthServer&, Jar&)> change;
        bool ends;
    } cases[] = {
        {"sign-out", [](AuthServer& s, Jar& jar) { s.send("GET", "/logout", {}, &jar); }, true},
        {"sign-out after the session ended",
         [](AuthServer& s, Jar& jar) {
             Jar cookieOnly{{"QLX_SIGNON", jar["QLX_SIGNON"]}};
             s.send("GET", "/logout", {}, &cookieOnly);
         },
         true},
        {"new password", [](AuthServer& s, Jar&) { s.accounts->setUser("ann@x", {.pwd = "new"}); },
         true},
        {"password removed",
         [](AuthServer& s, Jar&) { s.accounts->setUser("ann@x", {.pwd = "-"}); }, true},
        {"new role", [](AuthServer& s, Jar&) { s.accounts->setUser("ann@x", {.type = "Admin"}); },
         true},
        {"account made anew",
         [](AuthServer& s, Jar&) {
             s.accounts->delUser("ann@x");
             s.addAccount("ann@x", "pw", "User");
         },
         true},
        {"new name", [](AuthServer& s, Jar&) { s.accounts->setUser("ann@x", {.name = "Ann"}); },
         false},
        {"same role", [](AuthServer& s, Jar&) { s.accounts->setUser("ann@x", {.type = "User"}); },
         false},
    };
    for (const Case& c : cases) {
        AuthServer s;
        s.addAccount("ann@x", "pw", "User");
        Jar jar = s.signInAs("ann@x", "pw");
        ASSERT_TRUE(jar.contains("QLX_SIGNON"));
        Jar copy{{"QLX_SIGNON", jar["QLX_SIGNON"]}};
        c.change(s, jar);
        Answer a = s.send("GET", signonUrl("local-client", kBack), {}, &copy);
        EXPECT_EQ(a.has("name=\"sessionId\""), c.ends) << c.what;
        EXPECT_EQ(a.location().starts_with(kBack + "?state="), !c.ends) << c.what;
    }

    // Signing on again remembers the sign-on anew, under a value of its own.
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    Jar first = s.signInAs("ann@x", "pw");
    const std::string revoked = first["QLX_SIGNON"];
    s.send("GET", "/logout", {}, &first);
    Jar second = s.signInAs("ann@x", "pw");
    ASSERT_TRUE(second.contains("QLX_SIGNON"));
    EXPECT_NE(second["QLX_SIGNON"], revoked);
    Jar fresh{{"QLX_SIGNON", second["QLX_SIGNON"]}};
    EXPECT_EQ(s.send("GET", signonUrl("local-client", kBack), {}, &fresh).status(), 302);
}

TEST(Signon, RememberedSignonIsSecureOverHttps)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    s.https = true;
    std::map<std::string, std::string> jar;
    const std::vector<std::string> cookies =
        signOn(s, "local-client", "ann@x", "pw", jar).setCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].ends_with(";Max-Age=8640000;path=/;HttpOnly;SameSite=Lax;Secure;"))
        << cookies[0];
}

TEST(Signon, EveryRefusalOfTheCredentialsLooksTheSameAndIsLogged)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    s.accounts->setUser("nopw@x", {});
    std::string sessionId =
        AuthServer::valueOf(s.send("GET", signonUrl("local-client", kBack)).body(), "sessionId");
    LogCapture logs;
    const std::string credentials =
        "/login?continue=/&msg=" +
        auth::formEncode("The e-mail address or the password is not right.");
    const std::string again =
        "/login?continue=/&msg=" +
        auth::formEncode("The sign-in took too long or was started elsewhere. "
                         "Please sign in again.");
    struct Case {
        std::string email, password, session, line, location;
    } cases[] = {
        {"", "", sessionId, "User  not found", credentials},
        {"ANN@x", "pw", sessionId, "User ANN@x not found", credentials},
        // The credentials are checked first: a wrong password says nothing of the session.
        {"ann@x", "wrong", "unknown", "Invalid password for ann@x", credentials},
        {"nopw@x", "anything", sessionId, "No password specified for nopw@x", credentials},
        {"ann@x", "pw", "unknown", "Session info", again},
    };
    for (const Case& c : cases) {
        for (const char* method : {"GET", "POST"}) {
            Answer a =
                s.send(method, "/signon2",
                       {{"sessionId", c.session}, {"email", c.email}, {"password", c.password}});
            EXPECT_EQ(a.status(), 302) << c.line;
            EXPECT_EQ(a.location(), c.location) << c.line;
            EXPECT_TRUE(a.setCookies().empty());
            EXPECT_TRUE(logs.contains(c.line)) << c.line;
        }
    }
    // In the browser's language, as every refusal.
    const Form expired = {{"sessionId", "unknown"}, {"email", "ann@x"}, {"password", "pw"}};
    const Form wrong = {{"sessionId", sessionId}, {"email", "ann@x"}, {"password", "wrong"}};
    for (const auto& [form, german] :
         {std::pair{expired, "Die Anmeldung hat zu lange gedauert"},
          std::pair{wrong, "Die E-Mail-Adresse oder das Kennwort stimmt nicht."}}) {
        Answer a = s.send("POST", "/signon2", form, nullptr, {{"Accept-Language", "de"}});
        EXPECT_NE(a.location().find(auth::formEncode(german)), std::string::npos) << a.location();
    }
    EXPECT_FALSE(logs.contains("unknown")); // the session id is masked
    EXPECT_FALSE(logs.contains("wrong"));
}

TEST(Signon, WindowsLogonRoadAsksTheSystemOnlyForAccountsWithoutPassword)
{
    dravo::testing::TempDir pam;
    pam.write("dravo", "auth required pam_permit.so\naccount required pam_permit.so\n");
    base::Json tree = dravo::testing::authConfig();
    tree["openIdConnectProvider"]["useWindowsLogon"] = true;
    tree["openIdConnectProvider"]["pamConfigDir"] = pam.path().string();
    AuthServer s(tree);
    s.accounts->setUser("sys@x", {});
    s.addAccount("ann@x", "pw", "User");
    std::map<std::string, std::string> jar;
    EXPECT_TRUE(signOn(s, "local-client", "sys@x", "any", jar).location().starts_with(kBack));
    LogCapture logs;
    EXPECT_FALSE(signOn(s, "local-client", "ann@x", "any", jar).location().starts_with(kBack));
    EXPECT_TRUE(logs.contains("Invalid password for ann@x"));
    pam.write("dravo", "auth required pam_deny.so\n");
    EXPECT_FALSE(signOn(s, "local-client", "sys@x", "any", jar).location().starts_with(kBack));
    EXPECT_TRUE(logs.contains("Windows logon denied for sys@x"));

    tree["openIdConnectProvider"].members().erase("windowsDomain");
    AuthServer noDomain(tree);
    noDomain.accounts->setUser("sys@x", {});
    EXPECT_FALSE(
        signOn(noDomain, "local-client", "sys@x", "any", jar).location().starts_with(kBack));
    EXPECT_TRUE(logs.contains("Windows login not possible"));
}

TEST(Signon, SingleUserSignonServesOnlyItsPartner)
{
    AuthServer s;
    LogCapture logs;
    Answer refused = s.send("GET", "/singleUserSignon?client_id=local-client&redirect_uri=" +
                                       base::percentEncode(kBack) + "&state=x");
    EXPECT_EQ(refused.status(), 200);
    EXPECT_EQ(refused.body(), "");
    EXPECT_TRUE(refused.location().empty());
    EXPECT_TRUE(logs.contains("Illegal clientId local-client for login"));
    EXPECT_TRUE(s.send("GET", "/singleUserSignon?client_id=single-client&redirect_uri=" +
                                  base::percentEncode("http://evil.example/connectBack"))
                    .location()
                    .empty());

    Answer served = s.send("GET", "/singleUserSignon?client_id=single-client&redirect_uri=" +
                                      base::percentEncode(kBack));
    ASSERT_TRUE(served.location().starts_with(kBack + "?state=&code="));
    auto record = codeRecord(s, queryValue(served.location(), "code")).value();
    EXPECT_EQ(base::toJson(record), R"({"client_id": "single-client", "userInfo": )"
                                    R"({"email": "User", "name": "User"}})");
    EXPECT_EQ(s.send("POST", "/singleUserSignon").status(), 405);
}

TEST(Signon, TokenEndpointAnswersIdTokenOrAnEmpty406)
{
    AuthServer s;
    s.addAccount("ann@x", "pw", "User");
    std::map<std::string, std::string> jar;
    std::string code = queryValue(signOn(s, "local-client", "ann@x", "pw", jar).location(), "code");
    std::string single =
        queryValue(s.send("GET", "/singleUserSignon?client_id=single-client&redirect_uri=" +
                                     base::percentEncode(kBack))
                       .location(),
                   "code");

    Answer ok = s.send(
        "POST", "/userinfo",
        {{"code", code}, {"client_id", "local-client"}, {"client_secret", "provider-secret"}});
    ASSERT_EQ(ok.status(), 200);
    base::Json answer = base::parseJson(ok.body());
    EXPECT_EQ(answer.at("access_token").text().size(), 36u);
    std::string idToken = answer.at("id_token").text();
    ASSERT_TRUE(idToken.starts_with("x."));
    EXPECT_EQ(base::parseJson(base::base64Decode(idToken.substr(2))),
              base::parseJson(R"({"aud": "local-client", "name": null, "email": "ann@x"})"));

    LogCapture logs;
    struct Case {
        std::string code, client, secret, line;
    } refusals[] = {
        {code, "other", "provider-secret", "Invalid clientId other for userInfo"},
        {code, "local-client", "wrong", "Invalid clientSecret for local-client getUserInfo"},
        {code, "local-client", "", "Invalid clientSecret for local-client getUserInfo"},
        {single, "single-client", "provider-secret", "Invalid clientSecret for single-client"},
        {"never-issued", "local-client", "provider-secret", "Unknown code"},
        {"", "local-client", "provider-secret", "Unknown code"},
    };
    for (const Case& c : refusals) {
        Answer a = s.send("POST", "/userinfo",
                          {{"code", c.code}, {"client_id", c.client}, {"client_secret", c.secret}});
        EXPECT_EQ(a.status(), 406) << c.line;
        EXPECT_EQ(a.body(), "") << c.line;
        EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
    EXPECT_FALSE(logs.contains(code));
    EXPECT_FALSE(logs.contains("provider-secret"));
    EXPECT_EQ(s.send("GET", "/userinfo?code=" + code).status(), 405);
}
