#include "auth/oauth2_client.h"
#include "auth/service_request.h"
#include "auth/tokens.h"
#include "auth_fixture.h"
#include "net/test_server.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::AuthServer;

namespace {

/// The room's own token endpoint and a bearer service, served on loopback; the service answers
/// 403 once when asked to, as a station does for a token it has dropped.
struct Station : AuthServer {
    Station()
    {
        auto made = auth::createApplication(db, "Link", "", "", "owner", "", "https://x/cb", "link",
                                            "", "label");
        secret = made.second;
    }
    std::string refreshFor(const std::string& user)
    {
        return auth::createRefreshToken(db, {"link", user, std::nullopt, "label", ""});
    }
    std::string secret;
    std::atomic<int> refuseOnce{0};
    dravo::testing::TestServer http{[this](const std::shared_ptr<net::Exchange>& exchange) {
        if (exchange->request().target.starts_with("/service") && refuseOnce.exchange(0)) {
            net::HttpResponse refused;
            refused.status = 403;
            exchange->respond(std::move(refused));
            return;
        }
        app->serve(*exchange);
    }};
};

class Echo : public auth::ServiceRequest {
protected:
    base::Json process() override { return base::JsonObject{{"user", grant->user}}; }
};

} // namespace

TEST(OAuth2Client, RefreshesOnceAndRenewsAfterA403)
{
    Station s;
    s.registry.add<web::HandlerFactory>("test.LabelService", web::handlerFactory<Echo>());
    auth::OAuth2 client({.clientId = "link",
                         .clientSecret = s.secret,
                         .authUrl = s.http.url("/auth"),
                         .refreshToken = s.refreshFor("u7")});
    std::optional<std::string> token = client.getAccessToken();
    ASSERT_TRUE(token && token->size() == 36);
    EXPECT_EQ(client.getAccessToken(), token); // kept while it lives

    net::HttpClientRequest call;
    call.url = s.http.url("/service");
    net::HttpClientResponse answer = client.fetch(call);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(base::parseJson(answer.body).at("user").text(), "u7");

    s.refuseOnce = 1;
    answer = client.fetch(call);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(client.getAccessToken(), token);
}

TEST(OAuth2Client, ParameterTokensMissingSettingsAndFailedExchanges)
{
    Station s;
    s.registry.add<web::HandlerFactory>("test.LabelService", web::handlerFactory<Echo>());
    auth::OAuth2 byParam({.clientId = "link",
                          .clientSecret = s.secret,
                          .authUrl = s.http.url("/auth"),
                          .refreshToken = s.refreshFor("u8"),
                          .paramName = "oauth_token"});
    net::HttpClientRequest call;
    call.url = s.http.url("/service?output=json");
    EXPECT_EQ(byParam.fetch(call).status, 200);

    auth::OAuth2 unconfigured({.clientId = "link"});
    EXPECT_EQ(unconfigured.getAccessToken(), "");
    EXPECT_THROW(unconfigured.authorize(call), base::Error);

    auth::OAuth2 badCode({.clientId = "link",
                          .clientSecret = s.secret,
                          .authUrl = s.http.url("/auth"),
                          .code = "never-issued"});
    EXPECT_FALSE(badCode.getAccessToken());
    EXPECT_FALSE(badCode.refreshToken());
}

TEST(OAuth2Client, ReadsNoTokenAnswerBeyondAMegabyte)
{
    dravo::testing::TestServer endpoint([](const std::shared_ptr<net::Exchange>& exchange) {
        net::HttpResponse answer;
        answer.body = R"({"access_token": "t", "expires_in": 60, "padding": ")" +
                      std::string(std::size_t{2} << 20, ' ') + "\"}";
        exchange->respond(std::move(answer));
    });
    auth::OAuth2 client(
        {.clientId = "link", .clientSecret = "s", .authUrl = endpoint.url("/auth"), .code = "c"});
    EXPECT_THROW(client.getAccessToken(), base::SystemError);
}
