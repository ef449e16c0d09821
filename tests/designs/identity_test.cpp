/*
 * Checks whom a request acts as: the signed-in user, or a visitor known by a temporary id in the
 * QLX_TMP_USER cookie. getTmpIdentity tests the form of the id; getForcedIdentity and
 * forceIdentity use an accepted id or make a new one and set the cookie. When the visitor signs
 * in, changeIdentity hands his records and jobs to the user and empties the cookie. An id that
 * fails the form test counts as none in all of these steps.
 */
#include "design_fixture.h"
#include "designs/identity.h"
#include "records/design.h"
#include "support/local_requests.h"
#include "web/request.h"
#include "web/response.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::records::Design;

namespace {

web::Request requestWithCookie(const std::string& cookie)
{
    return web::Request(
        dravo::testing::rawRequest("GET", "/", dravo::testing::sessionHeaders("", cookie)));
}

// The accepted form is a "T" followed by a UUID in lower case, 37 characters in all.
const std::string kTmp = "T0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(TmpIdentity, AcceptsOnlyTheFormTheServerMakes)
{
    struct Case {
        std::string cookie;
        bool accepted;
    };
    // After the real user's id, each refused value breaks one part of the form: no leading T, a
    // last group of 11 or of 13 digits, an x in place of the first dash, capital hex digits, and z
    // as a digit.
    const Case cases[] = {
        {"QLX_TMP_USER=" + kTmp, true},
        {"", false},
        {"QLX_TMP_USER=", false},
        // A real user's id in the cookie would let a visitor act as that user.
        {"QLX_TMP_USER=local-4711", false},
        {"QLX_TMP_USER=0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"QLX_TMP_USER=T0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"QLX_TMP_USER=T0f8fad5b-d9cb-469f-a165-70867728950ee", false},
        {"QLX_TMP_USER=T0f8fad5bxd9cb-469f-a165-70867728950e", false},
        {"QLX_TMP_USER=T0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"QLX_TMP_USER=Tzf8fad5b-d9cb-469f-a165-70867728950e", false},
    };
    for (const Case& c : cases) {
        std::optional<std::string> id = designs::getTmpIdentity(requestWithCookie(c.cookie));
        EXPECT_EQ(id.has_value(), c.accepted) << c.cookie;
        if (c.accepted) {
            EXPECT_EQ(*id, kTmp);
        }
    }
}

TEST(TmpIdentity, CookieTextAndEmptyValue)
{
    web::Response response;
    designs::setTmpIdentity(response, kTmp);
    // The second call adds a line and does not replace the first. An empty value still gets the
    // full Max-Age of a day: the browser keeps the cookie, but its empty text is not accepted as
    // an identity.
    designs::setTmpIdentity(response, "");
    auto lines = response.headers().all("Set-Cookie");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QLX_TMP_USER=" + kTmp + ";path=/;Max-Age=86400;HttpOnly;SameSite=Lax");
    EXPECT_EQ(lines[1], "QLX_TMP_USER=;path=/;Max-Age=86400;HttpOnly;SameSite=Lax");
}

TEST(TmpIdentity, OneNewIdentityPerRequest)
{
    web::Request request = requestWithCookie("QLX_TMP_USER=forged-admin-id");
    web::Response response;
    std::string first = designs::getForcedIdentity(request, response);
    EXPECT_TRUE(designs::isTmpIdentity(first)) << first;
    // The request's cookie still holds the refused text, so the second call must find the identity
    // the first one made. Another new id would split one request between two visitors.
    EXPECT_EQ(designs::forceIdentity(std::nullopt, request, response), first);
    EXPECT_EQ(response.headers().all("Set-Cookie").size(), 1u);

    // A kept cookie is used as it stands and nothing is set.
    web::Request again = requestWithCookie("QLX_TMP_USER=" + kTmp);
    web::Response quiet;
    EXPECT_EQ(designs::getForcedIdentity(again, quiet), kTmp);
    EXPECT_FALSE(quiet.headers().has("Set-Cookie"));

    // A signed-in user acts as themself and gets no cookie.
    web::Response signedIn;
    // The request still carries a valid visitor cookie, yet the signed-in user takes precedence.
    EXPECT_EQ(designs::forceIdentity(web::SignedInUser{"u1", "u1", ""}, again, signedIn), "u1");
    EXPECT_FALSE(signedIn.headers().has("Set-Cookie"));
}

TEST(TmpIdentity, AdminNeedsASignedInUserWhoPassesTheRoleTest)
{
    dravo::testing::DesignServer server;
    server.identity.roles = {{"admin", "Admin"}, {"clerk", "Operator"}};
    EXPECT_TRUE(designs::isSignedInAdmin(server.services, web::SignedInUser{"admin", "", ""}));
    EXPECT_FALSE(designs::isSignedInAdmin(server.services, web::SignedInUser{"clerk", "", ""}));
    // The role test passes anybody without a role record; a visitor is still no Admin.
    EXPECT_FALSE(designs::isSignedInAdmin(server.services, std::nullopt));
    // An id of the visitor's form is refused even when it arrives as a signed-in user.
    EXPECT_FALSE(designs::isSignedInAdmin(server.services, web::SignedInUser{kTmp, "", ""}));
    web::Services bare;
    // Without an identity service to ask, the answer is no and not an exception.
    EXPECT_FALSE(designs::isSignedInAdmin(bare, web::SignedInUser{"admin", "", ""}));
}

// Stands in for the jobs and keeps each call in order, so that a test can tell one hand-over from
// several.
class RecordingJobs : public designs::JobOwnerChange {
public:
    void changeJobOwner(const std::string& from, const std::string& to) override
    {
        calls.emplace_back(from, to);
    }
    std::vector<std::pair<std::string, std::string>> calls;
};

TEST(ChangeIdentity, HandsTheVisitorsDesignsAndJobsToTheUser)
{
    dravo::testing::DesignServer server;
    RecordingJobs jobs;
    server.services.provide<designs::JobOwnerChange>(jobs);
    Design pub = server.add("pub", kTmp, records::design_status::Design);
    pub.isPublic = true;
    // add() has already stored the record. The changes were made to the returned copy and count
    // only once it is put back.
    store::put(server.db, pub);
    Design seen = server.add("seen", kTmp, records::design_status::Design);
    seen.isPublic = true;
    seen.numViews = 7;
    store::put(server.db, seen);
    Design priv = server.add("priv", kTmp, records::design_status::Graphic);
    priv.numViews = 3;
    store::put(server.db, priv);
    server.add("gone", kTmp, records::design_status::Deleted);
    server.add("other", "someone", records::design_status::Design);

    web::Request request = requestWithCookie("QLX_TMP_USER=" + kTmp);
    web::Response response;
    designs::changeIdentity(server.services, web::SignedInUser{"u1", "u1", ""}, request, response);

    EXPECT_EQ(server.get("pub")->owner, "u1");
    // The view count depends on isPublic: pub, whose count was never set here, comes out with 1,
    // seen keeps its 7, and priv, not marked public, drops from 3 to 0.
    EXPECT_EQ(server.get("pub")->numViews, 1);
    EXPECT_EQ(server.get("seen")->numViews, 7);
    EXPECT_EQ(server.get("priv")->owner, "u1");
    EXPECT_EQ(server.get("priv")->numViews, 0);
    // A deleted record stays with the visitor's id.
    EXPECT_EQ(server.get("gone")->owner, kTmp);
    EXPECT_EQ(server.get("other")->owner, "someone");
    ASSERT_EQ(jobs.calls.size(), 1u);
    EXPECT_EQ(jobs.calls[0], std::make_pair(kTmp, std::string("u1")));
    EXPECT_EQ(response.headers().get("Set-Cookie", ""),
              "QLX_TMP_USER=;path=/;Max-Age=86400;HttpOnly;SameSite=Lax");
}

TEST(ChangeIdentity, TakesNothingFromAForgedCookieOrWithoutUser)
{
    dravo::testing::DesignServer server;
    server.add("victim", "local-4711", records::design_status::Design);
    server.add("mine", kTmp, records::design_status::Design);

    web::Request forged = requestWithCookie("QLX_TMP_USER=local-4711");
    web::Response r1;
    // The cookie names a real owner but fails the form test, so there is no visitor to take from:
    // nothing moves and no cookie is written.
    designs::changeIdentity(server.services, web::SignedInUser{"thief", "", ""}, forged, r1);
    EXPECT_EQ(server.get("victim")->owner, "local-4711");
    EXPECT_FALSE(r1.headers().has("Set-Cookie"));

    web::Request visitor = requestWithCookie("QLX_TMP_USER=" + kTmp);
    web::Response r2;
    // A valid visitor without a signed-in user keeps both designs and cookie, as there is nobody
    // to receive them.
    designs::changeIdentity(server.services, std::nullopt, visitor, r2);
    EXPECT_EQ(server.get("mine")->owner, kTmp);
    EXPECT_FALSE(r2.headers().has("Set-Cookie"));
}

} // namespace
