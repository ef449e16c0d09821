/*
 * Sends requests to a test server and checks how stored graphics, fonts, folders and designs are
 * deleted, renamed, listed and handed out. A test stores its records through `server`, sends
 * requests as a chosen user, then compares the answer with what the store, the blobs and the
 * published messages hold. The fixture is built anew for each test, so ids such as "g" recur
 * freely and changed roles do not carry over. Deleting a folder takes several steps: the request
 * queues a task, and the test then sends the task's requests itself, from the parent down.
 */
#include "auth/tokens.h"
#include "base/config.h"
#include "design_fixture.h"
#include "designs/design_store.h"
#include "records/design.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::records::Design;
namespace status = dravo::records::design_status;

namespace {

class Resources : public ::testing::Test {
protected:
    Resources()
    {
        // The user named in a request is looked up here: alice owns most records, bob is a plain
        // user with no claim to them, and admin may act on the lists of others.
        server.identity.roles = {{"admin", "Admin"}, {"alice", "User"}, {"bob", "User"}};
    }

    /// Stores a graphic of `owner` with a blob of its own.
    Design graphic(const std::string& id, const std::string& owner, const std::string& parent = "")
    {
        Design g = server.add(id, owner, status::Graphic, parent);
        g.blobKey = server.blobs.create("image/png").fileName();
        server.blobs.write(*g.blobKey, "png");
        // add() has stored the record without a key, so it is stored again once the blob is
        // written.
        store::put(server.db, g);
        // This copy keeps the blob key, so a test can still ask for the blob after deletion has
        // cleared the key in the store.
        return g;
    }

    // `subject` is a user for the top level of that user's list, or a folder's id for what lies in
    // the folder.
    std::string channel(const std::string& subject)
    {
        return *designs::getDirChannelName(server.config, subject, "");
    }

    dravo::testing::DesignServer server;
};

TEST_F(Resources, OwnersDeleteMarksTheRecordAndReleasesItsBlob)
{
    Design g = graphic("g", "alice");
    EXPECT_EQ(server.send("GET", "/deletedesign", {{"id", "g"}}, "bob").status(), 403);
    // Naming alice in the temporary user's cookie, without being signed in as her, does not give
    // her rights over the record.
    EXPECT_EQ(server.send("GET", "/deletedesign", {{"id", "g"}}, "", "QLX_TMP_USER=alice").status(),
              403);
    // Checked before the owner's request, to show that the two refusals changed neither record nor
    // blob.
    EXPECT_EQ(server.get("g")->status, "Graphic");
    EXPECT_TRUE(server.blobs.hasContent(*g.blobKey));

    dravo::testing::Answer answer = server.send("POST", "/deletedesign", {{"id", "g"}}, "alice");
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), R"({"id": "g", "type": "Deleted"})");
    EXPECT_EQ(server.get("g")->status, "Deleted");
    EXPECT_EQ(server.get("g")->blobKey, std::nullopt);
    EXPECT_FALSE(server.blobs.hasContent(*g.blobKey));
    auto published = server.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, channel("alice"));
    // The record is still stored, marked as deleted, but a second deletion treats it as missing.
    EXPECT_EQ(server.send("GET", "/deletedesign", {{"id", "g"}}, "alice").status(), 404);
}

TEST_F(Resources, DeletingAFolderDeletesWhatLiesBelowIt)
{
    server.add("top", "alice", status::Folder);
    server.add("sub", "alice", status::Folder, "top");
    // Two levels below "top", so a deletion that stops at the direct children would miss it.
    Design deep = graphic("deep", "alice", "sub");
    server.add("keep", "alice", status::Design);
    EXPECT_EQ(server.send("GET", "/deletedesign", {{"id", "top"}}, "admin").status(), 200);
    // One task for the whole tree, however deep it goes.
    EXPECT_EQ(server.tasks->pending(), 1u);

    // The task queue's own requests carry the run id; others are refused.
    EXPECT_EQ(server.send("POST", "/deleteChilds", {{"id", "top"}}).status(), 200);
    // The request without run id was answered 200 as well, so only the record shows that it did
    // nothing.
    EXPECT_EQ(server.get("sub")->status, "Folder");
    const std::string runId = server.config.runId();
    // The test plays the queue: the request for "top" deals with "sub", the one for "sub" with
    // "deep".
    server.send("POST", "/deleteChilds", {{"id", "top"}, {"runId", runId}});
    server.send("POST", "/deleteChilds", {{"id", "sub"}, {"runId", runId}});
    EXPECT_EQ(server.get("sub")->status, "Deleted");
    EXPECT_EQ(server.get("deep")->status, "Deleted");
    EXPECT_FALSE(server.blobs.hasContent(*deep.blobKey));
    // Has the same owner but lies outside "top": deletion follows the parent, not the owner.
    EXPECT_EQ(server.get("keep")->status, "Design");
}

TEST_F(Resources, BlobSharedWithAnotherRecordStays)
{
    Design g = graphic("g", "alice");
    Design twin = server.add("twin", "bob", status::Graphic);
    // Two records of different owners now name one blob. Deleting the first must not take the
    // content from the second.
    twin.blobKey = g.blobKey;
    store::put(server.db, twin);
    server.send("GET", "/deletedesign", {{"id", "g"}}, "alice");
    EXPECT_TRUE(server.blobs.hasContent(*g.blobKey));
}

TEST_F(Resources, RenameAndCreateFolderAreAnnounced)
{
    graphic("g", "alice");
    // Someone else's record gives 403, an id that does not exist 404.
    EXPECT_EQ(server.send("POST", "/renamedesign", {{"id", "g"}, {"name", "x"}}, "bob").status(),
              403);
    EXPECT_EQ(
        server.send("POST", "/renamedesign", {{"id", "nobody"}, {"name", "x"}}, "alice").status(),
        404);
    dravo::testing::Answer renamed = server.send(
        "POST", "/renamedesign", {{"id", "g"}, {"name", "Logo"}, {"description", "blue"}}, "alice");
    EXPECT_EQ(renamed.status(), 200);
    EXPECT_EQ(server.get("g")->name, "Logo");
    EXPECT_EQ(server.get("g")->description, "blue");

    // A design stored before its limits keeps its name rather than be stored beyond them.
    Design many = server.add("many", "alice", status::Design);
    // One label entry plus kMaxDesignValues zeros puts the list over the limit.
    many.code = R"([{"type": "#Label", "form": {}})";
    for (std::size_t i = 0; i < designs::kMaxDesignValues; ++i)
        *many.code += ",0";
    *many.code += "]";
    // Written straight to the store, which takes it; the limit is met when the rename is about to
    // store the design again.
    store::put(server.db, many);
    const dravo::testing::Answer refused =
        server.send("POST", "/renamedesign", {{"id", "many"}, {"name", "More"}}, "alice");
    EXPECT_EQ(refused.status(), 413);
    // The number is spelled out in the expected text, so a change of kMaxDesignValues has to be
    // made here too.
    EXPECT_NE(refused.body().find("holds more values than a design may (at most 500000)"),
              std::string::npos)
        << refused.body();
    EXPECT_EQ(server.get("many")->name, "name of many");

    dravo::testing::Answer made = server.send(
        "POST", "/createFolder", {{"id", "f1"}, {"name", "Fruit"}, {"parent", ""}}, "alice");
    EXPECT_EQ(made.status(), 200);
    std::optional<Design> folder = server.get("f1");
    EXPECT_EQ(folder->status, "Folder");
    EXPECT_EQ(folder->isParent, true);
    EXPECT_EQ(folder->owner, "alice");
    // A taken id is refused, even to its owner, and does not replace the folder.
    EXPECT_EQ(
        server.send("POST", "/createFolder", {{"id", "f1"}, {"name", "Again"}}, "alice").status(),
        409);
    EXPECT_EQ(
        server.send("POST", "/createFolder", {{"id", "f2"}, {"parent", "f1"}}, "bob").status(),
        403);
    // "g" exists and is alice's own, but a graphic cannot serve as a parent.
    EXPECT_EQ(
        server.send("POST", "/createFolder", {{"id", "f2"}, {"parent", "g"}}, "alice").status(),
        404);
    // The id "f2" was refused twice above; that it is free now shows that the refusals stored
    // nothing.
    EXPECT_EQ(
        server.send("POST", "/createFolder", {{"id", "f2"}, {"parent", "f1"}}, "alice").status(),
        200);
    EXPECT_EQ(server.get("f2")->parentDesign, "f1");

    auto published = server.published();
    // The rename, "f1" and "f2" make three; the refused requests are not announced.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].second.at("name").text(), "Logo");
    EXPECT_EQ(published[1].first, channel("alice"));
    EXPECT_EQ(published[1].second.at("type").text(), "Folder");
    // A folder made inside "f1" is announced on the channel of "f1", not on alice's.
    EXPECT_EQ(published[2].first, channel("f1"));
}

TEST_F(Resources, AFolderAnAdminMakesOnAnotherUsersListIsListedThere)
{
    server.add("af", "alice", status::Folder);
    // `owner` is the expected result, the other fields make up the request.
    struct Case {
        std::string id, parent, forUser, user, owner;
    } cases[] = {
        {"a1", "", "alice", "admin", "alice"},   // top level of the list the Admin works on
        {"a2", "af", "alice", "admin", "alice"}, // inside that user's folder
        {"a3", "", "", "admin", "admin"},        // the Admin's own list
        {"a4", "", "alice", "bob", "bob"},       // forUser means nothing to others
    };
    for (const Case& c : cases) {
        ASSERT_EQ(
            server
                .send("POST", "/createFolder",
                      {{"id", c.id}, {"name", c.id}, {"parent", c.parent}, {"forUser", c.forUser}},
                      c.user)
                .status(),
            200)
            << c.id;
        EXPECT_EQ(server.get(c.id)->owner, c.owner) << c.id;
    }
    // Asked as alice, to show that she sees what the Admin made. "a1" is hers too but lies at the
    // top level, so just "a2" is listed.
    const base::Json inFolder =
        base::parseJson(server.send("GET", "/designlistjson2", {{"parent", "af"}}, "alice").body());
    ASSERT_EQ(inFolder.at("designs").size(), 1u);
    EXPECT_EQ(inFolder.at("designs")[0].at("id").text(), "a2");
}

TEST_F(Resources, FolderListShowsOneFolderOfTheActingUser)
{
    server.add("b", "alice", status::Design);
    server.add("a", "alice", status::Graphic);
    server.add("z", "alice", status::Folder);
    server.add("gone", "alice", status::Deleted);
    server.add("inside", "alice", status::Data, "z");
    server.add("bobs", "bob", status::Design);

    auto ids = [](const dravo::testing::Answer& answer) {
        std::vector<std::string> out;
        // Given a name so that the parsed list lives until the loop over its items ends.
        const base::Json list = base::parseJson(answer.body());
        for (const base::Json& d : list.at("designs").items())
            out.push_back(d.at("id").text());
        return out;
    };
    dravo::testing::Answer top = server.send("GET", "/designlistjson2", {}, "alice");
    // The folder comes first although "z" sorts last, then "a" before "b" although "b" was stored
    // first. The deleted record and the one inside "z" are left out.
    EXPECT_EQ(ids(top), (std::vector<std::string>{"z", "a", "b"}));
    EXPECT_EQ(base::parseJson(top.body()).at("dirChannel").text(), channel("alice"));
    EXPECT_EQ(ids(server.send("GET", "/designlistjson2", {{"parent", "z"}}, "alice")),
              std::vector<std::string>{"inside"});
    // Only an Admin may look at another user's resources.
    EXPECT_EQ(ids(server.send("GET", "/designlistjson2", {{"forUser", "bob"}}, "alice")),
              (std::vector<std::string>{"z", "a", "b"}));
    EXPECT_EQ(ids(server.send("GET", "/designlistjson2", {{"forUser", "bob"}}, "admin")),
              std::vector<std::string>{"bobs"});
    server.identity.roles.clear();
    // Without a user the list is empty, and `forUser` does not open bob's.
    EXPECT_TRUE(ids(server.send("GET", "/designlistjson2", {{"forUser", "bob"}})).empty());

    // The web service lists the folder of the token's user.
    server.identity.roles = {{"alice", "User"}};
    auth::TokenGrant grant;
    grant.clientId = "line7";
    grant.user = "alice";
    const std::string token = auth::createAccessToken(server.cache, grant).first;
    EXPECT_EQ(server.send("GET", "/designlistjson2service", {{"output", "json"}}).status(), 403);
    // The token stands for alice, a plain user, so `forUser` has no effect and the folder "z" is
    // still found.
    dravo::testing::Answer service = server.send(
        "GET", "/designlistjson2service",
        {{"oauth_token", token}, {"output", "json"}, {"forUser", "bob"}, {"parent", "z"}});
    EXPECT_EQ(service.status(), 200) << service.body();
    EXPECT_EQ(ids(service), std::vector<std::string>{"inside"});
}

TEST_F(Resources, FontServiceHandsOutFontsOnly)
{
    // Needs this font installed on the machine. Its bytes serve as the uploaded content and,
    // further down, as the expected answer for the installed font.
    const std::string ttf = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The quote in the id tests both ends: it arrives as %22 in the path, and is dropped from the
    // file name, which itself stands in quotes in the header.
    Design font = server.add("my\"font", "alice", status::Font);
    font.blobKey = server.blobs.create("font/ttf").fileName();
    server.blobs.write(*font.blobKey, ttf);
    store::put(server.db, font);
    graphic("g", "alice");
    Design label = server.add("label", "alice", status::Design);
    label.code = "[]";
    store::put(server.db, label);
    // Gives "/font//show/t1" below an entry that exists, so its 404 does not come from a missing
    // key.
    server.cache.set("", "t1", std::string("[]"), std::chrono::seconds(0), "1");

    dravo::testing::Answer uploaded = server.send("GET", "/font/my%22font");
    EXPECT_EQ(uploaded.status(), 200);
    EXPECT_EQ(uploaded.body(), ttf);
    EXPECT_EQ(uploaded.header("Content-Type"), "application/x-font-ttf");
    EXPECT_EQ(uploaded.header("Content-Disposition"), "attachment; filename=\"myfont.ttf\"");
    EXPECT_FALSE(uploaded.has("Cache-Control"));

    // In turn a graphic, a design, a cached description, an empty name and an unknown one; all get
    // the same empty 404.
    for (const char* target :
         {"/font/g", "/font/label", "/font//show/t1", "/font/", "/font/none"}) {
        dravo::testing::Answer refused = server.send("GET", target);
        EXPECT_EQ(refused.status(), 404) << target;
        EXPECT_EQ(refused.body(), "") << target;
    }

    dravo::testing::Answer file = server.send("GET", "/font/DejaVuSans");
    EXPECT_EQ(file.status(), 200);
    EXPECT_EQ(file.body(), ttf);
    // The file name is the font's own, with a blank, not the "DejaVuSans" of the request.
    EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"DejaVu Sans.ttf\"");
    EXPECT_EQ(file.header("Cache-Control"), "public");

    // For this name the answer is a description instead of a file: "Courier-Oblique" is split into
    // the family "Courier" and the style "italic".
    dravo::testing::Answer family = server.send("GET", "/font/Courier-Oblique");
    EXPECT_EQ(family.body(), R"({"family": "Courier", "weight": "normal", "style": "italic"})");
    EXPECT_EQ(family.header("Content-Type"), "application/json");
    // Here the name stays whole: "Light" is not split off as a weight.
    EXPECT_EQ(server.send("GET", "/font/STSong-Light").body(),
              R"({"family": "STSong-Light", "weight": "normal", "style": "normal"})");
}

} // namespace
