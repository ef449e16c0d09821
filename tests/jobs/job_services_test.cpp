/*
 * Sends requests to the job web services and checks both the answer and the status the job has
 * afterwards. Jobs, printers and roles are set up through the fixture; requests then go through
 * send, which counts as an outside connection, or through web->getResponse, which counts as this
 * process. For /updjob that difference decides whether a report is accepted without the run id.
 * The token services go by the token's user, his groups and the owner of the target printer.
 * Reading the status back is essential, because a refused report can get the same 200 and empty
 * body as an accepted one.
 */
#include "job_web_fixture.h"

#include <gtest/gtest.h>

namespace {

using dravo::base::Json;

class JobServices : public ::testing::Test, public dravo::testing::JobWebServer {};

TEST_F(JobServices, StatusReportsComeOnlyFromThisProcessOrWithTheRunId)
{
    const std::string id = add("alice", "Queued", "p1");

    // A report from a connection without the run id changes nothing, and says nothing.
    auto outside = send("GET", "/updjob", {{"id", id}, {"status", "Printed"}});
    EXPECT_EQ(outside.status(), 200);
    EXPECT_EQ(outside.body(), "");
    EXPECT_EQ(status(id), "Queued");
    send("GET", "/updjob", {{"id", id}, {"status", "Printed"}, {"runId", "wrong"}});
    EXPECT_EQ(status(id), "Queued");

    // The devices of this process report in process; tasks carry the run id.
    auto local = web->getResponse("GET", "/updjob", {{"id", id}, {"status", "Printing"}});
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(status(id), "Printing");
    send("GET", "/updjob", {{"id", id}, {"status", "Printed"}, {"runId", "run-4711"}});
    EXPECT_EQ(status(id), "Printed");

    // A report without a status would blank the job's.
    EXPECT_EQ(web->getResponse("GET", "/updjob", {{"id", id}}).status, 400);
    EXPECT_EQ(status(id), "Printed");
    // A job that is not there: the same empty answer.
    EXPECT_EQ(web->getResponse("GET", "/updjob", {{"id", "nothing"}, {"status", "Printed"}}).body,
              "");
}

TEST_F(JobServices, PrintServersReportWithATokenOfARealUser)
{
    const std::string id = add("alice", "Queued", "p1");
    // This service answers with a JSON object, unlike /updjob, whose body stays empty.
    auto answer = send("POST", "/updjobservice",
                       {{"oauth_token", token("alice")}, {"id", id}, {"status", "Downloading"}});
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), "{}");
    EXPECT_EQ(status(id), "Downloading");

    // Turns 36 zeros into the shape of a UUID by putting dashes at positions 8, 13, 18 and 23,
    // giving groups of 8, 4, 4, 4 and 12 digits after the leading T. The assertion below makes
    // sure the result really counts as a temporary identity, since otherwise the 403 could have
    // another cause.
    const std::string visitor = "T" + std::string(36, '0')
                                          .replace(8, 1, "-")
                                          .replace(13, 1, "-")
                                          .replace(18, 1, "-")
                                          .replace(23, 1, "-");
    ASSERT_TRUE(dravo::designs::isTmpIdentity(visitor));
    EXPECT_EQ(send("GET", "/updjobservice",
                   {{"oauth_token", token(visitor)}, {"id", id}, {"status", "Printed"}})
                  .status(),
              403);
    // A valid token without a status is a bad request, 400. The next call has a status but no
    // token and is refused with 403, so the two failures can be told apart.
    EXPECT_EQ(send("GET", "/updjobservice", {{"oauth_token", token("alice")}, {"id", id}}).status(),
              400);
    EXPECT_EQ(send("GET", "/updjobservice", {{"id", id}, {"status", "Printed"}}).status(), 403);
    EXPECT_EQ(status(id), "Downloading");

    // A restarting print server gets back what it still owes; a visitor's token gets nothing.
    identity.roles = {{"alice", "User"}, {"bob", "User"}, {"carol", "User"}};
    printer("p1", "Alice's", "alice");
    // Three jobs that differ in one respect each: bob's is unfinished on p1, the next is finished
    // on p1, the last waits on p2. Only the first of them belongs in the list for p1.
    const std::string printing = add("bob", "Printing", "p1");
    add("alice", "Printed", "p1");
    add("alice", "Queued", "p2");
    Json owed =
        send("GET", "/printerJobList", {{"oauth_token", token("alice")}, {"id", "p1"}}).json();
    ASSERT_EQ(owed.size(), 2u);
    // The job alice added at the start is now "Downloading" and still counts as owed. It comes
    // before bob's, which was added later.
    EXPECT_EQ(owed[0].get("id", ""), id);
    EXPECT_EQ(owed[1].get("id", ""), printing);
    // Anybody else sees only his own jobs there, whatever printer he names.
    Json bobs =
        send("GET", "/printerJobList", {{"oauth_token", token("bob")}, {"id", "p1"}}).json();
    ASSERT_EQ(bobs.size(), 1u);
    // Naming alice's printer does not give bob her job: he gets the one he owns out of the two
    // that are owed.
    EXPECT_EQ(bobs[0].get("id", ""), printing);
    EXPECT_EQ(
        send("GET", "/printerJobList", {{"oauth_token", token("carol")}, {"id", "p1"}}).body(),
        "[]");
    std::vector<std::string> keys;
    for (const auto& [key, value] : owed[0].members())
        keys.push_back(key);
    // The comparison fixes the member names and their order, so adding a field to this answer
    // fails here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "href", "target", "description"}));
    // Asking for a printer that is not registered gives an empty list and no error.
    EXPECT_EQ(
        send("GET", "/printerJobList", {{"oauth_token", token("alice")}, {"id", "p3"}}).body(),
        "[]");
    EXPECT_EQ(
        send("GET", "/printerJobList", {{"oauth_token", token(visitor)}, {"id", "p1"}}).status(),
        403);
}

TEST_F(JobServices, ATokenChangesOnlyTheJobsOfItsUserHisGroupsAndHisPrinters)
{
    identity.roles = {{"alice", "User"}, {"bob", "User"}, {"root", "Admin"}};
    const std::string group = groupOf("alice");
    printer("alices", "Alice's", "alice");
    printer("groups", "The group's", group);
    printer("bobs", "Bob's", "bob");
    printer("nobodys", "Nobody's", "");

    // One row is a job and the user whose token tries to delete it. The text in what is printed on
    // failure to tell which row broke.
    struct Case {
        std::string_view what;
        std::string caller;
        std::string owner;
        std::string target;
        bool allowed;
    };
    for (const Case& c : {
             Case{"own job", "alice", "alice", "bobs", true},
             Case{"a group's job", "alice", group, "", true},
             Case{"on his printer", "alice", "bob", "alices", true},
             Case{"on his group's printer", "alice", "bob", "groups", true},
             Case{"another's job on another's printer", "alice", "bob", "bobs", false},
             Case{"another's job without a printer", "alice", "bob", "", false},
             Case{"on a printer of nobody", "alice", "bob", "nobodys", false},
             Case{"on a printer not registered", "alice", "bob", "gone", false},
             Case{"an Admin's token", "root", "bob", "bobs", true},
         }) {
        // Every row gets its own job starting as "Queued", so a deletion allowed in one row cannot
        // hide a refusal in the next. For "on his printer", alice deletes bob's job because its
        // target "alices" is hers; with target "bobs" the same request leaves it "Queued".
        const std::string id = add(c.owner, "Queued", c.target);
        auto answer = send("POST", "/updjobservice",
                           {{"oauth_token", token(c.caller)}, {"id", id}, {"status", "Deleted"}});
        EXPECT_EQ(status(id), c.allowed ? "Deleted" : "Queued") << c.what;
        EXPECT_EQ(answer.status(), c.allowed ? 200 : 403) << c.what;
        // Refusals are JSON too, so a client can parse the answer before it looks at the status
        // code.
        EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.what;
        EXPECT_EQ(answer.json().get("error", ""),
                  c.allowed ? ""
                            : "Only an Admin's token may change a job that is not its user's "
                              "or his group's and not queued for one of his printers.")
            << c.what;
    }
    // A token that names no user acts for nobody.
    const std::string id = add("", "Queued", "");
    EXPECT_EQ(send("GET", "/updjobservice",
                   {{"oauth_token", token("")}, {"id", id}, {"status", "Deleted"}})
                  .status(),
              403);
    EXPECT_EQ(status(id), "Queued");
}

TEST_F(JobServices, AssigningQueuesProducedJobsAndMovesTheRestToTheNewPrinter)
{
    // Status of a job before it is assigned to another printer, and the status expected
    // afterwards.
    struct Case {
        std::string_view before;
        std::string_view after;
    };
    // Jobs whose PDF exists go to "Queued", even one that was "Printing". A "New" or "Error" job
    // keeps its status, because queueing it would send out something not yet produced; it still
    // gets the new target.
    for (const Case c :
         {Case{"Ready", "Queued"}, Case{"Printed", "Queued"}, Case{"Printing", "Queued"},
          Case{"Queued", "Queued"}, Case{"New", "New"}, Case{"Error", "Error"}}) {
        const std::string id = add("alice", c.before, "p1");
        auto answer = send("POST", "/assignJob", {{"id", id}, {"printer", "p2"}});
        EXPECT_EQ(answer.status(), 200);
        EXPECT_EQ(answer.body(), "");
        EXPECT_EQ(status(id), c.after) << c.before;
        EXPECT_EQ(get(id)->target.value_or(""), "p2") << c.before;
    }
    // An unknown job is answered like a known one, while the wrong method is refused with 405.
    EXPECT_EQ(send("POST", "/assignJob", {{"id", "nothing"}, {"printer", "p2"}}).status(), 200);
    EXPECT_EQ(send("GET", "/assignJob", {{"id", "x"}, {"printer", "p2"}}).status(), 405);
}

TEST_F(JobServices, DeletingTakesTheListedJobsOrOnlyThePrintedOnes)
{
    // The four jobs separate the two conditions: ownership, by alice, her group or bob, and
    // status, "Printed" or "Ready".
    const std::string group = groupOf("alice");
    identity.roles = {{"alice", "User"}};
    const std::string printed = add("alice", "Printed");
    const std::string groupPrinted = add(group, "Printed");
    const std::string ready = add("alice", "Ready");
    const std::string bobs = add("bob", "Printed");

    // Deletion works by GET only: a POST gets the cross-origin headers and nothing else.
    auto post = send("POST", "/deleteJobs", {}, "alice");
    EXPECT_EQ(post.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(status(printed), "Printed");

    // The request is made as alice and names no job. Her own and her group's printed jobs go, her
    // "Ready" one stays because of the filter, and bob's stays because it is not in her list.
    auto answer = send("GET", "/deleteJobs", {{"onlyPrinted", "true"}}, "alice");
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), "{}");
    EXPECT_EQ(status(printed), "Deleted");
    EXPECT_EQ(status(groupPrinted), "Deleted");
    EXPECT_EQ(status(ready), "Ready");
    EXPECT_EQ(status(bobs), "Printed");

    // Anything but exactly "true" deletes every listed job.
    send("GET", "/deleteJobs", {{"onlyPrinted", "True"}}, "alice");
    // The "Ready" job spared by the filtered call is gone now, which shows that "True" with a
    // capital letter did not switch the filter on.
    EXPECT_EQ(status(ready), "Deleted");
    EXPECT_EQ(status(bobs), "Printed");
}

} // namespace
