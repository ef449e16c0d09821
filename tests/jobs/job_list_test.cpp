/*
 * Checks what the job list pages and services answer: the download link of a job, the order and
 * fields of a list, whose list a caller gets, and the temporary identity given to visitors. The
 * link test calls downloadLink on jobs that are never stored. The others fill the fixture's store
 * where they need data, set roles before anybody signs in, and then send requests, because the
 * role decides whether forUser counts. Lists are compared by job id in the order in which they are
 * answered.
 */
#include "job_web_fixture.h"

#include <gtest/gtest.h>

namespace {

using dravo::base::DateTime;
using dravo::base::Json;
using dravo::jobs::JobQueue;
namespace auth = dravo::auth;

class JobLists : public ::testing::Test, public dravo::testing::JobWebServer {
protected:
    // Stores a job at a chosen time, so that a test fixes the expected order itself. The fields
    // are set before storeJob, and the id returned is what the lists are compared by.
    std::string addAt(const std::string& owner, std::string_view status, DateTime when,
                      const std::string& description = "Shelf labels")
    {
        JobQueue j = job(owner, status);
        j.timestamp = when;
        j.description = description;
        store->storeJob(j);
        return *j.id;
    }

    // Keeps the order of the answer, since the tests compare order as well as content. An entry
    // without an id yields an empty string, so it shows up as a mismatch instead of vanishing.
    static std::vector<std::string> ids(const Json& answer)
    {
        std::vector<std::string> out;
        for (const Json& entry : answer.at("jobs").items())
            out.push_back(entry.get("id", ""));
        return out;
    }
};

TEST(DownloadLink, NamesThePdfInlineAndKeepsControlCharactersOutOfTheLink)
{
    struct Case {
        std::optional<std::string> href;
        std::string description;
        std::string link;
    };
    // The whole disposition is one query value, so a blank becomes +, a semicolon %3B and an
    // equals sign %3D. A name beyond ASCII is encoded twice: the bytes C3 89 become %C3%89 for
    // filename*, then %25C3%2589 in the query. The length 18 keeps the NUL and the tab after it in
    // the string. Without an href, null or empty, there is no link.
    const Case cases[] = {
        {"/blob/k1", "Labels 1", "/blob/k1?disposition=inline%3B+filename%3DLabels+1.pdf"},
        {"/blob/k1", "\xC3\x89tiquettes",
         "/blob/k1?disposition=inline%3B+filename%2A%3DUTF-8%27%27%25C3%2589tiquettes.pdf"},
        {"/blob/k1", "", "/blob/k1?disposition=inline%3B+filename%3D.pdf"},
        {"/blob/k1", "a; b/c", "/blob/k1?disposition=inline%3B+filename%3Da%3B+b%2Fc.pdf"},
        // A header holds one line: control characters of the name stand as blanks there, so
        // that the PDF still opens.
        {"/blob/k1", std::string("x\r\nSet-Cookie: y\0\t", 18),
         "/blob/k1?disposition=inline%3B+filename%3Dx++Set-Cookie%3A+y++.pdf"},
        {"/blob/k1", "\xC3\x89\n",
         "/blob/k1?disposition=inline%3B+filename%2A%3DUTF-8%27%27%25C3%2589%2520.pdf"},
        {"", "Labels", ""},
        {std::nullopt, "Labels", ""},
    };
    for (const Case& c : cases) {
        JobQueue job = JobQueue::make();
        job.href = c.href;
        job.description = c.description;
        EXPECT_EQ(dravo::jobs::downloadLink(job), c.link) << c.description;
    }
}

TEST_F(JobLists, ListsOwnJobsByStatusThenNewestThenEachGroupsJobs)
{
    const DateTime t0 = DateTime::fromParts(2026, 3, 1, 8, 0, 0, 250000);
    const std::string readyOld = addAt("alice", "Ready", t0);
    const std::string readyNew = addAt("alice", "Ready", t0 + std::chrono::hours(1));
    const std::string error = addAt("alice", "Error", t0);
    addAt("alice", "Deleted", t0);
    addAt("bob", "Ready", t0);
    const std::string group = groupOf("alice");
    const std::string groupJob = addAt(group, "New", t0);

    identity.roles = {{"alice", "User"}};
    auto answer = send("GET", "/joblist2", {}, "alice");
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const Json list = answer.json();
    // The Error job precedes a Ready job that is an hour newer, so status outranks time; within
    // Ready the newer one leads. The group's New job stands last although New sorts before Ready,
    // so groups are appended, not merged. The Deleted job and bob's job are absent.
    EXPECT_EQ(ids(list), (std::vector<std::string>{error, readyNew, readyOld, groupJob}));
    EXPECT_EQ(list.at("token").text(), channel("alice"));
    EXPECT_EQ(list.at("user").text(), "alice");
    EXPECT_EQ(list.at("printers"), Json::array());
    const Json& first = list.at("jobs")[0];
    // The fraction 250000 given to t0 does not appear in the text.
    EXPECT_EQ(first.at("timestamp").text(), "2026-03-01 08:00:00");
    EXPECT_EQ(first.at("href").text(), "");
    EXPECT_EQ(first.at("size").asInt(), 0);
    EXPECT_TRUE(first.at("preview").isNull());
    // Comparing the names as a list fixes their order too, and an added field fails here as well.
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.members())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "description", "timestamp", "status", "href",
                                              "size", "preview"}));
}

TEST_F(JobLists, OnlyAnAuthenticatedAdminListsForAnotherUser)
{
    const std::string bobs = add("bob", "Ready");
    const std::string alices = add("alice", "Ready");
    // The printer of a group that Bob and the Admin share is listed for each of them.
    const std::string shared = groupOf("bob");
    // Bob is in the group through groupOf; root joins by this record, so both reach printer p1.
    auto member = dravo::records::GroupMember::make(shared, "root", "root");
    dravo::store::put(db, member);
    printer("p1", "Shared", shared);
    printer("p2", "Hall", "root");
    identity.roles = {{"alice", "User"}, {"root", "Admin"}};

    // The Admin sees Bob's list and channel, and Bob's printers before the Admin's own.
    Json asAdmin = send("GET", "/joblist2", {{"forUser", "bob"}}, "root").json();
    EXPECT_EQ(ids(asAdmin), std::vector<std::string>{bobs});
    EXPECT_EQ(asAdmin.at("token").text(), channel("bob"));
    // Bob's one printer comes first, then the Admin's two. Shared appears twice because duplicates
    // between the two sides are kept.
    std::vector<std::string> names;
    for (const Json& entry : asAdmin.at("printers").items())
        names.push_back(entry.get("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Shared", "Hall", "Shared"}));
    // An Admin who asks for the own name gets two printers, not the four that listing both sides
    // would give.
    EXPECT_EQ(send("GET", "/joblist2", {{"forUser", "root"}}, "root").json().at("printers").size(),
              2u);

    // A user who is no Admin, a visitor and a visitor's token get their own list.
    EXPECT_EQ(ids(send("GET", "/joblist2", {{"forUser", "bob"}}, "alice").json()),
              std::vector<std::string>{alices});
    // No user is passed, so the request is a visitor's: the list is empty rather than refused.
    Json visitor = send("GET", "/joblist2", {{"forUser", "bob"}}).json();
    EXPECT_EQ(visitor.at("jobs"), Json::array());
    EXPECT_TRUE(dravo::designs::isTmpIdentity(visitor.at("user").text()));
    const std::string tmp = visitor.at("user").text();
    Json tmpService = send("GET", "/joblist2service",
                           {{"oauth_token", token(tmp)}, {"output", "json"}, {"forUser", "bob"}})
                          .json();
    EXPECT_EQ(tmpService.at("user").text(), tmp);

    // An Admin's token acts for another user as the signed-in Admin does.
    Json service =
        send("GET", "/joblist2service", {{"oauth_token", token("root")}, {"forUser", "bob"}})
            .json();
    EXPECT_EQ(ids(service), std::vector<std::string>{bobs});
    // A request with no token gets 403, one with a token that is not known gets 401.
    EXPECT_EQ(send("GET", "/joblist2service").status(), 403);
    EXPECT_EQ(send("GET", "/joblist2service", {{"oauth_token", "unknown"}}).status(), 401);
}

TEST_F(JobLists, TokenOfAVisitorIsTheChannelOfANewTemporaryIdentity)
{
    auto answer = send("GET", "/joblistToken");
    ASSERT_EQ(answer.status(), 200);
    const Json token = answer.json();
    const std::string user = token.at("user").text();
    EXPECT_TRUE(dravo::designs::isTmpIdentity(user));
    EXPECT_EQ(token.at("token").text(), channel(user));
    EXPECT_NE(answer.header("Set-Cookie").find("QLX_TMP_USER=" + user), std::string::npos);
    // The cookie keeps the identity on the next request.
    EXPECT_EQ(send("GET", "/joblistToken", {}, "", "QLX_TMP_USER=" + user).json().at("user").text(),
              user);
}

TEST_F(JobLists, PagesNameTheListedUserOnlyForAnAdmin)
{
    // Bob is stored as a user because the Admin's page shows his e-mail address, which the request
    // does not carry.
    auth::User bob;
    bob.key_name = "bob";
    bob.id = "bob";
    bob.email = "bob@example.com";
    dravo::store::put(db, bob);
    identity.roles = {{"alice", "User"}, {"root", "Admin"}};

    auto admin = send("GET", "/jobqueue", {{"forUser", "bob"}}, "root");
    ASSERT_EQ(admin.status(), 200) << admin.body();
    EXPECT_NE(admin.body().find("data-for-user=\"bob\""), std::string::npos);
    EXPECT_NE(admin.body().find(" - bob@example.com"), std::string::npos);
    // An upload from that list is bob's job too.
    EXPECT_NE(admin.body().find("href=\"/job?forUser=bob\""), std::string::npos);

    auto user = send("GET", "/jobqueue", {{"forUser", "bob"}}, "alice");
    EXPECT_NE(user.body().find("data-for-user=\"\""), std::string::npos);
    EXPECT_EQ(user.body().find("bob@example.com"), std::string::npos);
    // The closing quote in the searched text makes sure that no forUser follows /job.
    EXPECT_NE(user.body().find("href=\"/job\""), std::string::npos);

    // Signed out, /jobqueue redirects, while /jobbase serves the page and hands out an identity.
    EXPECT_EQ(send("GET", "/jobqueue").status(), 302);
    auto visitor = send("GET", "/jobbase", {{"forUser", "bob"}});
    EXPECT_EQ(visitor.status(), 200);
    EXPECT_NE(visitor.body().find("data-for-user=\"\""), std::string::npos);
    EXPECT_NE(visitor.header("Set-Cookie").find("QLX_TMP_USER=T"), std::string::npos);
}

} // namespace
