/*
 * Drives the page that gives a design to another owner, first on its successful path and then
 * through its refusals. Requests carry the id of the acting account, and the stored record is read
 * afterwards to see whether owner and folder changed. The refusals share one server and one
 * design, so a change by any of them would show in the final checks.
 */
#include "designs/account_server.h"

#include <gtest/gtest.h>

using namespace dravo;

using dravo::testing::AccountServer;

TEST(DesignsAssignUser, OffersAdminsThenUsersAndHandsTheRecordToTheChosenOne)
{
    AccountServer server;
    server.add("f1", "owner", "Folder");
    // The design starts inside a folder so that the move to the top level can be seen.
    server.add("d1", "owner", "Design", "f1");

    dravo::testing::Answer page =
        server.send("GET", "/assignUser", {{"id", "d1"}}, server.id("boss@x"));
    ASSERT_EQ(page.status(), 200) << page.body();
    const std::string& body = page.body();
    // Must stop the test on failure: a missing ann@x gives npos, and the order check below would
    // then pass for any position.
    ASSERT_NE(body.find("ann@x"), std::string::npos);
    EXPECT_LT(body.find("boss@x"), body.find("ann@x"));
    // The operator account exists but its role is not offered as an owner.
    EXPECT_EQ(body.find("op@x"), std::string::npos);
    EXPECT_NE(body.find("name=\"id\" value=\"d1\""), std::string::npos);

    dravo::testing::Answer done = server.send(
        "POST", "/assignUser", {{"id", "d1"}, {"user", server.id("ann@x")}}, server.id("boss@x"));
    EXPECT_EQ(done.status(), 302);
    EXPECT_EQ(done.header("Location"), "/designlist");
    EXPECT_EQ(server.get("d1")->owner, server.id("ann@x"));
    // The new owner gets the design outside any folder, while the folder itself stays with its old
    // owner.
    EXPECT_EQ(server.get("d1")->parentDesign, "");
    EXPECT_EQ(server.get("f1")->owner, "owner");
}

TEST(DesignsAssignUser, ChangesNothingForOthersOrForAUserNotOffered)
{
    AccountServer server;
    server.add("d1", "owner", "Design", "f1");
    // A signed-in user without the role is told so; nobody signed in is sent to sign-in.
    const std::vector<std::pair<std::string, std::string>> change{{"id", "d1"},
                                                                  {"user", server.id("ann@x")}};
    EXPECT_EQ(server.send("POST", "/assignUser", change, server.id("ann@x")).status(), 403);
    EXPECT_NE(server.send("POST", "/assignUser", change, "").header("Location").find("/login?"),
              std::string::npos);
    // The administrator is told why, on the page again.
    const struct {
        std::string user;
        std::string words;
    } refusals[] = {
        {"", "Choose the user who becomes the owner."},
        {"stranger",
         "There is no user &#34;stranger&#34; with the role Admin or User. Choose one of those "
         "below."},
        {server.id("op@x"), "There is no user &#34;" + server.id("op@x") + "&#34; with the role"},
        {"<i>x</i>", "There is no user &#34;&lt;i&gt;x&lt;/i&gt;&#34;"},
    };
    // Each refusal answers 422 with the form again and no redirect. The last case also shows that
    // markup in the submitted user comes back escaped.
    for (const auto& c : refusals) {
        dravo::testing::Answer kept = server.send(
            "POST", "/assignUser", {{"id", "d1"}, {"user", c.user}}, server.id("boss@x"));
        EXPECT_EQ(kept.status(), 422) << c.user;
        EXPECT_TRUE(kept.header("Location").empty()) << c.user;
        EXPECT_NE(kept.body().find(c.words), std::string::npos) << kept.body();
        EXPECT_NE(kept.body().find("action=\"/assignUser\""), std::string::npos) << c.user;
    }
    // Checked once after the loop, which covers the 403 and sign-in answers as well as the four
    // refusals.
    EXPECT_EQ(server.get("d1")->owner, "owner");
    EXPECT_EQ(server.get("d1")->parentDesign, "f1");
}
