/*
 * Checks the handlers that move a design, show the relay page and make a design from a template.
 * Each test stores records through DesignServer, sends requests as a certain user and reads the
 * records back, to see what changed and what had to stay. Moves depend on who owns the record and
 * the target folder, on the Admin role and on the shape of the folder tree. Making a design
 * depends on whether the id is taken, by whom and by what kind of record. The last test sends GET
 * requests to handlers that take only POST.
 */
#include "base/json.h"
#include "base/log.h"
#include "designs/design_fixture.h"
#include "designs/design_moves.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::DesignServer;

namespace {

/// The relay with short waits, so that a design that never comes is told at once.
class QuickRelay : public designs::RelayHandler {
public:
    QuickRelay()
    {
        // Both fields come from the base class. Three tries with a millisecond between them keep
        // the case of a missing design to a few milliseconds.
        tries = 3;
        wait = std::chrono::milliseconds(1);
    }
};

// Gives "?" for a parent that is not set, to keep it apart from "", the top level. The record must
// exist, since the result of get() is used unchecked.
std::string parentOf(DesignServer& server, const std::string& id)
{
    return server.get(id)->parentDesign.value_or("?");
}

} // namespace

TEST(DesignsMove, MovesOwnRecordsByParentOrSiblingAndMarksTheFolder)
{
    DesignServer server;
    server.identity.roles["u1"] = "User";
    server.add("f1", "u1", "Folder");
    records::Design plain = server.add("f2", "u1", "Design"); // not yet a parent
    server.add("d1", "u1", "Design");
    server.add("s1", "u1", "Graphic", "f1");
    server.add("top", "u1", "Graphic");

    EXPECT_EQ(server.send("POST", "/movedesign", {{"id", "d1"}, {"parent", "f1"}}, "u1").status(),
              200);
    EXPECT_EQ(parentOf(server, "d1"), "f1");
    server.send("POST", "/movedesign", {{"id", "d1"}, {"parent", "f2"}}, "u1");
    EXPECT_EQ(parentOf(server, "d1"), "f2");
    // f2 was stored as a plain design with isParent false; receiving d1 turned it into a parent.
    EXPECT_TRUE(server.get("f2")->isParent.value_or(false));
    // A sibling at the top level wins over the parent; a sibling without record does not.
    server.send("POST", "/movedesign", {{"id", "d1"}, {"parent", "f1"}, {"sibling", "top"}}, "u1");
    // The sibling lies at the top level, so d1 goes there although f1 was named as parent.
    EXPECT_EQ(parentOf(server, "d1"), "");
    server.send("POST", "/movedesign", {{"id", "d1"}, {"parent", "f1"}, {"sibling", "nothing"}},
                "u1");
    EXPECT_EQ(parentOf(server, "d1"), "f1");
    server.send("POST", "/movedesign", {{"id", "d1"}, {"sibling", "s1"}}, "u1");
    // s1 lies in f1, so naming it as the sibling is enough to put d1 there.
    EXPECT_EQ(parentOf(server, "d1"), "f1");
    EXPECT_EQ(
        server.send("POST", "/movedesign", {{"id", "d1"}, {"parent", "no-record"}}, "u1").status(),
        200);
    // A parent without a record leaves the design where it was, and the request still succeeds.
    EXPECT_EQ(parentOf(server, "d1"), "f1");
    server.send("POST", "/movedesign", {{"id", "d1"}}, "u1");
    // With neither parent nor sibling the design goes to the top level.
    EXPECT_EQ(parentOf(server, "d1"), "");

    // The folder that it left and the one it entered both hear of it.
    const auto messages = server.published();
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back().second.at("id").text(), "d1");
}

TEST(DesignsMove, RefusesForeignRecordsAndCyclesAndStoresNothing)
{
    DesignServer server;
    server.identity.roles["u1"] = "User";
    server.identity.roles["u2"] = "User";
    // Builds the chain a, b, c, each folder inside the one before.
    server.add("a", "u1", "Folder");
    server.add("b", "u1", "Folder", "a");
    server.add("c", "u1", "Folder", "b");
    server.add("theirs", "u2", "Folder");

    struct Case {
        const char* id;
        const char* parent;
        const char* user;
        int status;
    };
    // Moving a into c would close the ring a, b, c, a, and moving a into itself is the shortest
    // ring; both give 400. The other three fail on ownership with 403: a foreign record, a foreign
    // target folder, and a user who owns neither.
    for (const Case& c :
         {Case{"a", "c", "u1", 400}, Case{"a", "a", "u1", 400}, Case{"theirs", "a", "u1", 403},
          Case{"b", "theirs", "u1", 403}, Case{"b", "", "u2", 403}}) {
        EXPECT_EQ(server.send("POST", "/movedesign", {{"id", c.id}, {"parent", c.parent}}, c.user)
                      .status(),
                  c.status)
            << c.id << " into " << c.parent;
    }
    // The parents are the ones stored at the start, so no refused move was half carried out.
    EXPECT_EQ(parentOf(server, "a"), "");
    EXPECT_EQ(parentOf(server, "b"), "a");
    EXPECT_EQ(parentOf(server, "theirs"), "");
    // A visitor without sign-in owns nothing of these.
    EXPECT_EQ(server.send("POST", "/movedesign", {{"id", "b"}}).status(), 403);

    // A signed-in Admin moves anybody's record, but never into itself.
    server.identity.roles["boss"] = "Admin";
    EXPECT_EQ(
        server.send("POST", "/movedesign", {{"id", "theirs"}, {"parent", "c"}}, "boss").status(),
        200);
    // The record belongs to u2 and the folder to u1, so the Admin role lifts both ownership
    // checks. The ring is still refused, because it would break the tree whoever asks.
    EXPECT_EQ(parentOf(server, "theirs"), "c");
    EXPECT_EQ(server.send("POST", "/movedesign", {{"id", "a"}, {"parent", "c"}}, "boss").status(),
              400);
}

TEST(DesignsRelay, ShowsTheRelayOnceTheDesignNamesTheDataAndTellsOfAMissingOne)
{
    DesignServer server;
    // Registered under the name that the /relay route uses, so that the requests below get the
    // short waits. It has to happen before the first of them.
    server.registry.add("design.RelayHandler", web::handlerFactory<QuickRelay>());
    records::Design ready = server.add("d1", "u1", "Design");
    // The design counts as up to date once its label_data equals the "data" parameter of the
    // request.
    ready.code = R"([{"type": "#Label", "form": {"label_data": "data7"}}])";
    store::put(server.db, ready);
    records::Design other = server.add("d2", "u1", "Design");
    other.code = R"([{"type": "#Label", "form": {"label_data": "else"}}])";
    store::put(server.db, other);

    dravo::testing::Answer found =
        server.send("GET", "/relay", {{"design", "d1"}, {"data", "data7"}}, "u1");
    ASSERT_EQ(found.status(), 200);
    EXPECT_NE(found.body().find("Your design is ready"), std::string::npos);
    EXPECT_NE(found.body().find("data7"), std::string::npos);

    // d2 exists but names other data. The page is shown all the same once the tries are used up; a
    // missing record is what leads to the other page.
    dravo::testing::Answer stale =
        server.send("GET", "/relay", {{"design", "d2"}, {"data", "data7"}}, "u1");
    EXPECT_NE(stale.body().find("Your design is ready"), std::string::npos);

    dravo::testing::Answer missing =
        server.send("GET", "/relay", {{"design", "none"}, {"data", "x"}}, "u1");
    // A missing design is told in the page itself, under status 200.
    ASSERT_EQ(missing.status(), 200);
    EXPECT_NE(missing.body().find("The design is missing"), std::string::npos);

    // Nobody signed in: sent to sign in, and nothing waits.
    EXPECT_EQ(server.send("GET", "/relay", {{"design", "none"}}).status(), 302);
}

TEST(DesignsEditLayout, MakesTheDesignFromTheTemplateWithTheRequestsValues)
{
    DesignServer server;
    records::Design t = server.add("t1", "author", "Design");
    t.name = "Template name";
    t.description = "Template text";
    t.preview = "data:image/png;base64,AA==";
    // Covers the kinds of form field: "item" has a path that the request fills, "other" a path
    // that it does not, "flag" is plain text and "plain" an object without a path. The 1.0 shows
    // whether numbers keep their notation.
    t.code =
        R"([{"type": "#Label", "form": {"name": "x", "label_description": "y", "w": 1.0}},)"
        R"( {"type": "Text", "form": {"item": {"xPath": "/order/item/", "value": "v", "sample": "s"},)"
        R"( "other": {"xPath": "/none/", "value": "keep", "sample": "keep"}, "flag": "YES",)"
        R"( "plain": {"value": 2}}}])";
    store::put(server.db, t);

    // The third parameter is named after the path of "item", and its value "Tea" is what goes into
    // the new design.
    dravo::testing::Answer answer = server.send(
        "GET", "/editLayout", {{"id", "d9"}, {"template", "t1"}, {"/order/item/", "Tea"}}, "u1");
    ASSERT_EQ(answer.status(), 302);
    // The request gives no continueUrl, so the fragment carries the default.
    EXPECT_EQ(answer.header("Location"),
              R"(/jqedit.html#{"designId": "d9", "continueUrl": "**close**"})");
    std::optional<records::Design> made = server.get("d9");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->owner, "u1");
    EXPECT_EQ(made->name, "Template name");
    EXPECT_EQ(made->description, "Template text");
    EXPECT_EQ(made->numViews, 1);
    EXPECT_EQ(made->preview, t.preview);
    EXPECT_EQ(made->templateGroup, "");
    EXPECT_EQ(made->parentDesign, "");
    // Compared as text, so the order of fields and the notation 1.0 must survive. "Tea" replaces
    // both value and sample, and the label's "x" and "y" give way to the name and description of
    // the template record.
    EXPECT_EQ(*made->code,
              R"([{"type": "#Label", "form": {"name": "Template name", "label_description": )"
              R"("Template text", "w": 1.0}}, {"type": "Text", "form": {"item": {"xPath": )"
              R"("/order/item/", "value": "Tea", "sample": "Tea"}, "other": {"xPath": "/none/", )"
              R"("value": "keep", "sample": "keep"}, "flag": "YES", "plain": {"value": 2}}}])");

    // An existing label design is opened as it is; ü reaches the fragment escaped.
    answer = server.send(
        "GET", "/editLayout",
        {{"id", "d9"}, {"template", "t1"}, {"name", "new"}, {"continueUrl", "/zurück"}}, "u1");
    EXPECT_EQ(answer.header("Location"),
              R"(/jqedit.html#{"designId": "d9", "continueUrl": "/zur\u00fcck"})");
    // d9 is a label design by now, so the template and the name in this request have no effect on
    // it.
    EXPECT_EQ(server.get("d9")->name, "Template name");
}

TEST(DesignsEditLayout, ReplacesOnlyTheUsersOwnNonDesignAndNeverForAFailedTemplate)
{
    DesignServer server;
    records::Design t = server.add("t1", "author", "Design");
    // About the smallest usable template: one label with an empty form.
    t.code = R"([{"type": "#Label", "form": {}}])";
    store::put(server.db, t);
    server.add("broken", "author", "Graphic"); // no label description
    server.add("mine", "u1", "Folder");
    server.add("keep", "u1", "Folder");
    server.add("theirs", "u2", "Folder");

    server.send("GET", "/editLayout", {{"id", "mine"}, {"template", "t1"}, {"name", "N"}}, "u1");
    // The folder was u1's own and no design, so the new design takes over its id.
    EXPECT_EQ(server.get("mine")->status, "Design");
    EXPECT_EQ(server.get("mine")->name, "N");

    server.send("GET", "/editLayout", {{"id", "theirs"}, {"template", "t1"}}, "u1");
    // The id belongs to somebody else, so that record must keep both its kind and its owner.
    EXPECT_EQ(server.get("theirs")->status, "Folder");
    EXPECT_EQ(server.get("theirs")->owner, "u2");

    // The template cannot be used: the request fails and the folder is still there.
    EXPECT_EQ(
        server.send("GET", "/editLayout", {{"id", "keep"}, {"template", "broken"}}, "u1").status(),
        500);
    // The template has to be read before the old record is replaced; the other way round, this
    // failure would cost the user the folder.
    EXPECT_EQ(server.get("keep")->status, "Folder");

    // An empty id gets a new one, and nothing is stored under the empty key.
    dravo::testing::Answer fresh = server.send("GET", "/editLayout", {{"template", "t1"}}, "u1");
    const std::string location = fresh.header("Location");
    // The part after the # is the JSON object. If there were no #, npos + 1 would wrap to 0 and
    // the whole text would be parsed.
    const base::Json fragment = base::parseJson(location.substr(location.find('#') + 1));
    const std::string id = fragment.at("designId").text();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(server.get(id));
    // Guards against a record stored under the empty id that the request left open.
    EXPECT_FALSE(server.get(""));
}

TEST(DesignsMove, AGetOfTheHandlersThatOnlyTakePostsIsNotAllowedAndLogsNothing)
{
    DesignServer server;
    server.identity.roles["u1"] = "User";
    auto memory = std::make_shared<base::MemoryLogHandler>();
    // Captures the log until the end of the test, so it covers all three requests.
    base::ScopedLogHandler scoped(memory);
    // No record d1 exists and none is needed: the method alone decides the answer.
    for (const char* path : {"/movedesign", "/renamedesign", "/createFolder"})
        EXPECT_EQ(server.send("GET", path, {{"id", "d1"}}, "u1").status(), 405) << path;
    // A method that is not allowed is an ordinary answer and must leave no entry with this word in
    // the log.
    EXPECT_FALSE(memory->contains("Render"));
}
