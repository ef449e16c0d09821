/*
 * Plays the parts of an OAuth 2 client, a signed-in user and a called service against a test
 * server. A request to /authorize shows a consent page, its approval returns a code, /auth
 * exchanges the code for tokens, and /service accepts the access token. Tests that need no consent
 * put a grant straight into the token cache instead. Besides the flow itself they check the
 * refusals, what is stored or logged, the registration of new applications and the description of
 * the system.
 */
#include "auth/service_request.h"
#include "auth/tokens.h"
#include "auth_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::AuthServer;
using dravo::testing::LogCapture;
using Jar = std::map<std::string, std::string>;

namespace {

/// A service that needs the scope "label" and tells whom the token acts for.
class LabelService : public auth::ServiceRequest {
public:
    // The token may carry further scopes, but label has to be among them; otherwise the request
    // ends with 403 before process is reached.
    LabelService() { requiredScopes = {"label"}; }

protected:
    // Relies on the grant being set, which holds because requests without an accepted token are
    // answered earlier. The user comes from the token, not from a session.
    base::Json process() override { return base::JsonObject{{"user", grant->user}}; }
};

// Gives the decoded value of the first match, or an empty string if the name is missing. For state
// in ?code=ab&state=st+1 there is no further &, so find gives npos and substr runs to the end; the
// last argument turns the plus into a space, giving "st 1".
std::string queryValue(const std::string& url, const std::string& name)
{
    std::size_t at = url.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return base::percentDecode(url.substr(at, url.find('&', at) - at), true);
}

struct Office : AuthServer {
    Office()
    {
        // Makes the class above known to the server by name; it answers the requests to /service
        // in these tests.
        registry.add<web::HandlerFactory>("test.LabelService", web::handlerFactory<LabelService>());
        addAccount("ann@x", "pw", "User");
        ann = signInAs("ann@x", "pw");
        // The secret is kept here because the tests need it in clear, and the database holds just
        // a digest of it.
        auto [id, s] = auth::createApplication(db, "Line 4", "Prints line 4", "", "owner", "o@x",
                                               "https://line4.example/cb", "line4", "", "label");
        secret = s;
    }
    // The return address is encoded because it is itself a URL inside a query. extra is appended
    // as it stands, so it has to begin with & and be encoded already. The state decodes to "st 1",
    // whose space shows whether it survives the way there and back.
    std::string authorizeUrl(const std::string& client = "line4",
                             const std::string& back = "https://line4.example/cb",
                             const std::string& extra = "")
    {
        return "/authorize?response_type=code&client_id=" + client +
               "&redirect_uri=" + base::percentEncode(back) + "&state=st%201" + extra;
    }
    /// Approves the consent page and gives the code.
    std::string approve(const std::string& extra = "")
    {
        // The consent page has to be fetched first, since the post is tied to the form token it
        // contains. Both requests use the jar of the same user. If no code comes back, the result
        // is an empty string.
        Answer page =
            send("GET", authorizeUrl("line4", "https://line4.example/cb", extra), {}, &ann);
        Answer back =
            send("POST", "/authorize",
                 {{"formToken", valueOf(page.body(), "formToken")}, {"approve", "1"}}, &ann);
        return queryValue(back.location(), "code");
    }
    // Posts to the token endpoint without a jar, so the client is known by the form alone. The
    // status is checked here, and no caller needs to repeat it.
    base::Json token(std::vector<std::pair<std::string, std::string>> form, int status = 200)
    {
        Answer a = send("POST", "/auth", form);
        EXPECT_EQ(a.status(), status) << a.body();
        // Holds for refusals as well as for issued tokens: no answer of this endpoint may be kept
        // in a cache.
        EXPECT_EQ(a.raw.headers.get("Cache-Control", ""), "no-store");
        return base::parseJson(a.body());
    }
    Jar ann;
    std::string secret;
};

} // namespace

TEST(Webservice, CodeFlowWithConsentRefreshAndOneTimeCodes)
{
    Office s;
    // Asking for offline access is what brings a refresh token later; the last step of this test
    // leaves it out and gets none.
    Answer page = s.send(
        "GET",
        s.authorizeUrl("line4", "https://line4.example/cb", "&access_type=offline&scope=label"), {},
        &s.ann);
    ASSERT_EQ(page.status(), 200);
    EXPECT_TRUE(page.has("<strong>Line 4</strong> asks to act for you"));
    EXPECT_TRUE(page.has("<code>https://line4.example/cb</code>"));
    Answer back = s.send(
        "POST", "/authorize",
        {{"formToken", AuthServer::valueOf(page.body(), "formToken")}, {"approve", "1"}}, &s.ann);
    ASSERT_TRUE(back.location().starts_with("https://line4.example/cb?code=")) << back.location();
    EXPECT_EQ(queryValue(back.location(), "state"), "st 1");
    const std::string code = queryValue(back.location(), "code");

    base::Json t = s.token({{"grant_type", "authorization_code"},
                            {"code", code},
                            {"client_id", "line4"},
                            {"client_secret", s.secret}});
    EXPECT_EQ(t.at("token_type").text(), "Bearer");
    // The lifetime is given in seconds, so 3600 is one hour.
    EXPECT_EQ(t.at("expires_in").asInt(), 3600);
    const std::string refresh = t.at("refresh_token").text();
    // No jar is sent, so the user in the answer can come only from the token.
    Answer served = s.send("GET", "/service", {}, nullptr,
                           {{"Authorization", "Bearer " + t.at("access_token").text()}});
    EXPECT_EQ(served.status(), 200);
    EXPECT_EQ(base::parseJson(served.body()).at("user").text(), s.accounts->getId("ann@x"));

    // The code counts once; the refresh token is not kept in the clear.
    EXPECT_EQ(s.token({{"grant_type", "authorization_code"},
                       {"code", code},
                       {"client_id", "line4"},
                       {"client_secret", s.secret}},
                      400)
                  .at("error")
                  .text(),
              "invalid_grant");
    // The result of sqlite is its printed text, so a count of zero reads as 0 followed by a line
    // break.
    EXPECT_EQ(s.sqlite("select count(*) from RefreshToken where key_name = '" + refresh + "';"),
              "0\n");
    EXPECT_EQ(
        s.sqlite("select count(*) from Application where applicationSecret = '" + s.secret + "';"),
        "0\n");

    // HTTP Basic as well as the form; the refresh keeps its token.
    std::string basic = base::base64Encode("line4:" + s.secret);
    Answer renewed =
        s.send("POST", "/auth", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}},
               nullptr, {{"Authorization", "Basic " + basic}});
    ASSERT_EQ(renewed.status(), 200);
    // Renewing has to issue a fresh access token instead of repeating the first one.
    EXPECT_NE(base::parseJson(renewed.body()).at("access_token"), t.at("access_token"));

    // Without "offline" no refresh token is handed out.
    EXPECT_FALSE(s.token({{"grant_type", "authorization_code"},
                          {"code", s.approve()},
                          {"client_id", "line4"},
                          {"client_secret", s.secret}})
                     .contains("refresh_token"));
}

TEST(Webservice, TokenEndpointRefusals)
{
    Office s;
    const std::string code = s.approve();
    // A client that does not prove who it is gets 401, even with a genuine code. Once it is known,
    // faults in the request give 400: a missing grant_type is invalid_request, an unsupported one
    // has its own error, and a return address other than the one the code was asked for is
    // invalid_grant, like a made-up refresh token.
    struct Case {
        std::vector<std::pair<std::string, std::string>> form;
        int status;
        std::string error;
    } cases[] = {
        {{{"grant_type", "authorization_code"}, {"code", code}, {"client_id", "line4"}},
         401,
         "invalid_client"},
        {{{"grant_type", "authorization_code"},
          {"code", code},
          {"client_id", "nobody"},
          {"client_secret", "x"}},
         401,
         "invalid_client"},
        {{{"grant_type", "password"}, {"client_id", "line4"}, {"client_secret", s.secret}},
         400,
         "unsupported_grant_type"},
        {{{"client_id", "line4"}, {"client_secret", s.secret}}, 400, "invalid_request"},
        {{{"grant_type", "authorization_code"},
          {"code", code},
          {"client_id", "line4"},
          {"client_secret", s.secret},
          {"redirect_uri", "https://other.example/cb"}},
         400,
         "invalid_grant"},
        {{{"grant_type", "refresh_token"},
          {"refresh_token", "made-up"},
          {"client_id", "line4"},
          {"client_secret", s.secret}},
         400,
         "invalid_grant"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.token(c.form, c.status).at("error").text(), c.error) << c.error;
}

TEST(Webservice, AuthorizeRefusesUnknownClientsAndForeignAddresses)
{
    Office s;
    // An unknown client or return address is answered on the spot with 400 and no redirect, so the
    // browser is never sent to an address that was not agreed. A wrong scope is reported to the
    // client by redirect, with the state added and its space written as a plus. For
    // register-client the path counts too: /registerAuthorized is accepted, /elsewhere is not.
    struct Case {
        std::string url;
        int status;
        std::string location;
    } cases[] = {
        {s.authorizeUrl("nobody"), 400, ""},
        {s.authorizeUrl("line4", "https://evil.example/cb"), 400, ""},
        {s.authorizeUrl("line4", "https://line4.example/cb", "&scope=register"), 302,
         "https://line4.example/cb?error=invalid_scope&state=st+1"},
        {s.authorizeUrl("register-client", "https://station.example/registerAuthorized",
                        "&scope=label"),
         302, "https://station.example/registerAuthorized?error=invalid_scope&state=st+1"},
        {s.authorizeUrl("register-client", "https://station.example/elsewhere"), 400, ""},
    };
    for (const Case& c : cases) {
        Answer a = s.send("GET", c.url, {}, &s.ann);
        EXPECT_EQ(a.status(), c.status) << c.url;
        EXPECT_EQ(a.location(), c.location) << c.url;
    }
    // Not signed in: to the sign-in page first.
    EXPECT_TRUE(
        s.send("GET", s.authorizeUrl()).location().starts_with("http://127.0.0.1:8080/login"));

    // The form token belongs to the user it was shown to, and counts once.
    Answer page = s.send("GET", s.authorizeUrl(), {}, &s.ann);
    const std::string formToken = AuthServer::valueOf(page.body(), "formToken");
    s.addAccount("bob@x", "pw", "User");
    Jar bob = s.signInAs("bob@x", "pw");
    // Bob is signed in, yet the form token was issued to Ann. His attempt must not use it up,
    // because she sends the same token next.
    EXPECT_EQ(
        s.send("POST", "/authorize", {{"formToken", formToken}, {"approve", "1"}}, &bob).status(),
        400);
    // Leaving out the approve field means no: the client gets access_denied and its state, but no
    // code.
    Answer denied = s.send("POST", "/authorize", {{"formToken", formToken}}, &s.ann);
    EXPECT_EQ(denied.location(), "https://line4.example/cb?error=access_denied&state=st+1");

    // Unlike line4, this application is created without the last two arguments. Its user is sent
    // back with a code at once, with no consent page in between.
    auth::createApplication(s.db, "Trusted", "", "", "owner", "", "https://t.example/cb",
                            "trusted-app");
    Answer pre = s.send("GET", s.authorizeUrl("trusted-app", "https://t.example/cb"), {}, &s.ann);
    EXPECT_TRUE(pre.location().starts_with("https://t.example/cb?code=")) << pre.location();
}

TEST(Webservice, BearerCheck)
{
    Office s;
    // Scopes are separated by spaces, so "label print" includes the label that the service needs
    // and "register" does not. Both tokens are put into the cache directly, without a consent
    // page.
    auth::TokenGrant label{"line4", "u1", std::nullopt, "label print", ""};
    auth::TokenGrant other{"line4", "u1", std::nullopt, "register", ""};
    const std::string good = auth::createAccessToken(s.cache, label).first;
    const std::string scopeless = auth::createAccessToken(s.cache, other).first;
    LogCapture logs;
    // A missing or malformed header and a wrong type give 403, and so does a valid token without
    // the scope. A well-formed header with an unknown token gives 401. The type OAuth works like
    // Bearer, and the query may carry the token when there is no header.
    struct Case {
        std::string header, query;
        int status;
    } cases[] = {
        {"", "", 403},
        {"Bearer", "", 403},
        {"Bearer a b", "", 403},
        {"Basic " + good, "", 403},
        {good + " x", "", 403}, // the token where the type belongs stays out of the log
        {"Bearer not-a-token", "", 401},
        {"Bearer " + scopeless, "", 403},
        {"Bearer " + good, "", 200},
        {"OAuth " + good, "", 200},
        {"", "?oauth_token=" + good, 200},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty entry means that no Authorization header is sent, which differs from sending an
        // empty one.
        if (!c.header.empty())
            headers.emplace_back("Authorization", c.header);
        Answer a = s.send("GET", "/service" + c.query, {}, nullptr, headers);
        EXPECT_EQ(a.status(), c.status) << c.header << c.query;
        // Refusals carry this header too; without it a script on a page of another origin could
        // not read the status.
        EXPECT_EQ(a.raw.headers.get("Access-Control-Allow-Origin", ""), "*");
    }
    // The token may also come as a field of a posted form.
    EXPECT_EQ(s.send("POST", "/service", {{"oauth_token", good}}).status(), 200);
    EXPECT_TRUE(logs.contains("Authorization Header not found"));
    EXPECT_TRUE(logs.contains("Session token"));
    EXPECT_TRUE(logs.contains("Wrong Authorization header type Basic"));
    // Looks for the first eight characters, so that even a shortened token in the log fails the
    // test. The case with the token in place of the type is the one most likely to show it.
    EXPECT_FALSE(logs.contains(good.substr(0, 8)));
    EXPECT_FALSE(logs.contains("not-a-token"));
}

TEST(Webservice, TokensOfADeletedAccountCountAsAbsent)
{
    Office s;
    // Offline access is asked for so that there is a refresh token to try after the deletion.
    base::Json t = s.token({{"grant_type", "authorization_code"},
                            {"code", s.approve("&access_type=offline")},
                            {"client_id", "line4"},
                            {"client_secret", s.secret}});
    // The row is deleted in the database itself, not through the page. Afterwards the access token
    // is treated like an unknown one, with 401, and the refresh token like an invalid grant.
    s.sqlite("delete from LocalUser where email = 'ann@x';");
    EXPECT_EQ(s.send("GET", "/service?oauth_token=" + t.at("access_token").text()).status(), 401);
    EXPECT_EQ(s.token({{"grant_type", "refresh_token"},
                       {"refresh_token", t.at("refresh_token").text()},
                       {"client_id", "line4"},
                       {"client_secret", s.secret}},
                      400)
                  .at("error")
                  .text(),
              "invalid_grant");
}

TEST(Webservice, RegistrationAndSystemDescription)
{
    Office s;
    // The user named in this grant becomes the owner of the application registered with the token,
    // as the check on the stored row shows.
    auth::TokenGrant registering{"register-client", "station-owner", std::nullopt, "register", ""};
    const std::string token = auth::createAccessToken(s.cache, registering).first;
    Answer made = s.send("GET",
                         "/createApplication?output=json&applicationName=Kelvora&description=Link"
                         "&redirectUrl=https%3A%2F%2Fstation.example%2FapplicationAuthorized",
                         {}, nullptr, {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(made.status(), 200);
    base::Json answer = base::parseJson(made.body());
    // The client_id in the answer is the key name under which the application is stored. If there
    // is no such row, value() throws and the test fails.
    auto app = store::getByKeyName<auth::Application>(s.db, answer.at("client_id").text()).value();
    EXPECT_EQ(app.owner, "station-owner");
    // The answer hands out the secret itself, while the row holds its digest, so the two are
    // compared by way of secretDigest.
    EXPECT_EQ(app.applicationSecret, auth::secretDigest(answer.at("client_secret").text()));
    EXPECT_EQ(app.redirectUrl, "https://station.example/applicationAuthorized");
    const std::string labelToken =
        auth::createAccessToken(s.cache, {"line4", "u", std::nullopt, "label", ""}).first;
    // A valid token is not enough for registering: with the scope label instead of register the
    // answer is 403.
    EXPECT_EQ(s.send("GET", "/createApplication?oauth_token=" + labelToken).status(), 403);

    // Asked without a session or token, since a client reads this before it has either. The key
    // names are spelled in two styles, and clients depend on each one exactly as it stands.
    base::Json d = base::parseJson(s.send("GET", "/describeSystem").body());
    EXPECT_EQ(d.at("signonUrl").text(), "http://127.0.0.1:8080/authorize");
    EXPECT_EQ(d.at("authUrl").text(), "http://127.0.0.1:8080/auth");
    EXPECT_EQ(d.at("registerUrl").text(), "http://127.0.0.1:8080/createApplication");
    EXPECT_EQ(d.at("labelUrl").text(), "http://127.0.0.1:8080/tag");
    EXPECT_EQ(d.at("updateUrl").text(), "http://127.0.0.1:8080/updjobservice");
    EXPECT_EQ(d.at("register_client_id").text(), "register-client");
    EXPECT_EQ(d.at("registerScope").text(), "register");
    EXPECT_EQ(d.at("labelScope").text(), "label");
}
