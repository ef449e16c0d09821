#include "auth/accounts.h"
#include "auth/records.h"
#include "designs/design_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

base::Json assignConfig()
{
    base::Json tree = dravo::testing::designConfig();
    tree["openIdConnect"] = base::parseJson(
        R"({"connectPartners": {"local": {"name": "DRAVO", "auth": "/signon", "client_id": "c",
                                          "client_secret": "s"}}})");
    tree["openIdConnectProvider"] = base::parseJson(R"({"passwordKey": "password-key"})");
    return tree;
}

/// The design server with local accounts: an Admin, two users and an operator.
class AssignServer : public dravo::testing::DesignServer {
public:
    AssignServer() : DesignServer(assignConfig())
    {
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(config, db);
        services.provide(*accounts);
        for (const auto& [email, role] :
             {std::pair{"boss@x", "Admin"}, std::pair{"ann@x", "User"}, std::pair{"bob@x", "User"},
              std::pair{"op@x", "Operator"}}) {
            auth::AccountChange change;
            change.pwd = "pw";
            change.type = role;
            accounts->setUser(email, change);
            identity.roles[accounts->getId(email)] = role;
        }
        app = std::make_unique<web::Application>(
            web::RouteList{{"/assignUser", "assign.AssignUserHandler"}}, registry, services);
    }
    std::string id(const std::string& email) const { return accounts->getId(email); }
    std::unique_ptr<auth::Accounts> accounts;
};

} // namespace

TEST(DesignsAssignUser, OffersAdminsThenUsersAndHandsTheRecordToTheChosenOne)
{
    AssignServer server;
    server.add("f1", "owner", "Folder");
    server.add("d1", "owner", "Design", "f1");

    dravo::testing::Answer page =
        server.send("GET", "/assignUser", {{"id", "d1"}}, server.id("boss@x"));
    ASSERT_EQ(page.status(), 200) << page.body();
    const std::string& body = page.body();
    ASSERT_NE(body.find("ann@x"), std::string::npos);
    EXPECT_LT(body.find("boss@x"), body.find("ann@x"));
    EXPECT_EQ(body.find("op@x"), std::string::npos);
    EXPECT_NE(body.find("name=\"id\" value=\"d1\""), std::string::npos);

    dravo::testing::Answer done = server.send(
        "POST", "/assignUser", {{"id", "d1"}, {"user", server.id("ann@x")}}, server.id("boss@x"));
    EXPECT_EQ(done.status(), 302);
    EXPECT_EQ(done.header("Location"), "/designlist");
    EXPECT_EQ(server.get("d1")->owner, server.id("ann@x"));
    EXPECT_EQ(server.get("d1")->parentDesign, "");
    EXPECT_EQ(server.get("f1")->owner, "owner");
}

TEST(DesignsAssignUser, ChangesNothingForOthersOrForAUserNotOffered)
{
    AssignServer server;
    server.add("d1", "owner", "Design", "f1");
    for (const std::string& who : {server.id("ann@x"), std::string()}) {
        dravo::testing::Answer refused =
            server.send("POST", "/assignUser", {{"id", "d1"}, {"user", server.id("ann@x")}}, who);
        EXPECT_EQ(refused.header("Location"), "/") << who;
    }
    for (const std::string& user : {std::string(), std::string("stranger"), server.id("op@x")}) {
        dravo::testing::Answer kept =
            server.send("POST", "/assignUser", {{"id", "d1"}, {"user", user}}, server.id("boss@x"));
        EXPECT_EQ(kept.header("Location"), "/designlist") << user;
    }
    EXPECT_EQ(server.get("d1")->owner, "owner");
    EXPECT_EQ(server.get("d1")->parentDesign, "f1");
}
