/*
 * Checks the routes that save a design and hand out its content, by sending requests to a
 * DesignServer and comparing the answers and the stored records. The Editor tests start from one
 * design owned by alice and three users with roles, and settle who changes a record in place and
 * who gets a new one. The DesignContentRoutes tests check exact bodies and headers of the JSON,
 * blob and cache routes, and the last test checks the script sent after a failed upload. Each test
 * has a server and a database of its own, so no record carries over.
 */
#include "base/log.h"
#include "design_fixture.h"
#include "records/design.h"
#include "store/query.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::records::Design;
namespace status = dravo::records::design_status;

namespace {

// Joins the texts unescaped, so neither may hold a quote or a backslash. label("Shelf", "old")
// gives [{"type": "#Label", "form": {"name": "Shelf", "label_description": "old"}}]. A save takes
// the record's name and description from this form.
std::string label(const std::string& name, const std::string& description)
{
    return R"([{"type": "#Label", "form": {"name": ")" + name + R"(", "label_description": ")" +
           description + R"("}}])";
}

class Editor : public ::testing::Test {
protected:
    Editor()
    {
        // alice and bob have the same role and differ in what they own, while admin differs by
        // role. This keeps the two grounds for changing a record apart.
        server.identity.roles = {{"admin", "Admin"}, {"alice", "User"}, {"bob", "User"}};
        Design d = server.add("alices", "alice", status::Design);
        d.code = label("Shelf", "old");
        // add() stored the record without code, so it is put again. Its name stays "name of
        // alices" although the label says "Shelf", which lets a test tell an untouched record from
        // a saved one.
        store::put(server.db, d);
    }

    /// Saves `body` with the query `params` and gives the answered id.
    std::string save(const std::vector<std::pair<std::string, std::string>>& params,
                     const std::string& user, const std::string& body,
                     const std::string& cookies = "")
    {
        // A fatal ASSERT needs a function that returns void, so a refused save is reported here
        // and the test goes on with the error text as the id.
        dravo::testing::Answer answer = server.send("POST", "/design", params, user, cookies, body);
        EXPECT_EQ(answer.status(), 200) << answer.body();
        return answer.body();
    }

    // Sets no filter on owner or status, so a stray record of another kind would be counted too.
    std::size_t count() { return store::Query<Design>(server.db).all().size(); }

    dravo::testing::DesignServer server;
};

TEST_F(Editor, PageForANewDesignStoresNothing)
{
    dravo::testing::Answer first = server.send("GET", "/design");
    dravo::testing::Answer second = server.send("GET", "/design", {{"id", "alices"}});
    dravo::testing::Answer missing = server.send("GET", "/design", {{"id", "nobody"}});
    EXPECT_EQ(first.status(), 200);
    EXPECT_NE(first.body().find("New design"), std::string::npos);
    EXPECT_NE(second.body().find("name of alices"), std::string::npos);
    // An unknown id still gives a page, with a message and a link back to the list.
    EXPECT_NE(missing.body().find("Design not found"), std::string::npos);
    EXPECT_NE(missing.body().find("href=\"/designlist\""), std::string::npos);
    // The one record is the fixture's: none of the three requests created a design.
    EXPECT_EQ(count(), 1u);
}

TEST_F(Editor, OwnerSavesInPlaceAndOthersGetACopy)
{
    // Read before the save, to show below that saving in place keeps the time of creation.
    const auto created = server.get("alices")->created;
    EXPECT_EQ(save({{"id", "alices"}}, "alice", label("Shelf 2", "new")), "alices");
    std::optional<Design> saved = server.get("alices");
    EXPECT_EQ(saved->name, "Shelf 2");
    EXPECT_EQ(saved->description, "new");
    EXPECT_EQ(saved->created, created);
    EXPECT_EQ(server.tasks->pending(), 1u); // the preview

    // Bob is no Admin: Alice's design stays, Bob gets a copy at the top level.
    server.add("bobsFolder", "bob", status::Folder);
    // The folder is bob's own, so the empty parent of the copy does not come from a lack of rights
    // to the folder.
    std::string copy =
        save({{"id", "alices"}, {"parent", "bobsFolder"}}, "bob", label("Mine", "x"));
    EXPECT_NE(copy, "alices");
    EXPECT_EQ(server.get("alices")->name, "Shelf 2");
    EXPECT_EQ(server.get(copy)->owner, "bob");
    EXPECT_EQ(server.get(copy)->parentDesign, "");

    // An Admin changes it in place, and Alice stays the owner.
    EXPECT_EQ(save({{"id", "alices"}}, "admin", label("By admin", "y")), "alices");
    EXPECT_EQ(server.get("alices")->name, "By admin");
    EXPECT_EQ(server.get("alices")->owner, "alice");
}

TEST_F(Editor, VisitorIsNeverAdminAndWorksUnderOneTemporaryIdentity)
{
    // Without a role record the role test passes anybody; a visitor still gets a copy.
    server.identity.roles.clear();
    // Sent directly and not through save(), because the test needs the Set-Cookie header as well
    // as the id.
    dravo::testing::Answer answer =
        server.send("POST", "/design", {{"id", "alices"}}, "", "", label("Visitor", "v"));
    const std::string id = answer.body();
    EXPECT_NE(id, "alices");
    EXPECT_EQ(server.get("alices")->name, "name of alices");
    const std::string cookie = answer.header("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("QLX_TMP_USER=T")) << cookie;
    // "QLX_TMP_USER=" has 13 characters, so the identity begins at index 13 with its T and runs
    // for 36 characters more. The ASSERT above must come first, since substr throws if the text is
    // shorter than 13.
    const std::string tmp = cookie.substr(13, 37);
    EXPECT_EQ(server.get(id)->owner, tmp);

    // A forged cookie is no identity: the save makes a fresh one.
    dravo::testing::Answer forged = server.send("POST", "/design", {{"id", "alices"}}, "",
                                                "QLX_TMP_USER=alice", label("Forged", "f"));
    // The cookie names alice, who owns the record. Taken at its word, it would have let the
    // visitor save in place, or given the new design to alice.
    EXPECT_EQ(server.get("alices")->name, "name of alices");
    EXPECT_NE(server.get(forged.body())->owner, "alice");
}

TEST_F(Editor, SavesOntoOtherKindsBecomeNewDesigns)
{
    // The same id is stored again for each kind, so each pass begins with a record of that kind
    // that has a blob key and no code.
    for (std::string_view kind : {status::Deleted, status::Folder, status::Graphic, status::Font,
                                  status::Data, status::Package}) {
        Design other = server.add("other", "alice", kind);
        other.blobKey = "k";
        store::put(server.db, other);
        // alice owns the record, so the new id is due to its kind and not to missing rights.
        std::string id = save({{"id", "other"}}, "alice", label("L", "d"));
        EXPECT_NE(id, "other") << kind;
        EXPECT_EQ(server.get("other")->status, std::string(kind));
        // Still no code: nothing of the label was written into the old record.
        EXPECT_EQ(server.get("other")->code, std::nullopt);
        EXPECT_EQ(server.get(id)->status, "Design");
    }
}

TEST_F(Editor, NamesDefaultsPublicityAndBadBodies)
{
    std::string id = save({{"id", "fresh"}, {"public", "false"}}, "alice",
                          R"([{"type": "#Label", "form": {"name": "Only a name"}}])");
    // No record had this id, so the save uses the one that was asked for.
    EXPECT_EQ(id, "fresh");
    std::optional<Design> d = server.get("fresh");
    EXPECT_EQ(d->name, "Only a name");
    // The form has no description, so the default goes into both the record and the stored code,
    // and the two agree.
    EXPECT_EQ(d->description, "New Label");
    // The parameter counts by being given, here even with the text "false". The last save leaves
    // it out and the design becomes private.
    EXPECT_EQ(d->isPublic, true);
    EXPECT_EQ(d->numViews, 1);
    EXPECT_EQ(d->code, R"([{"type": "#Label", "form": {"name": "Only a name", )"
                       R"("label_description": "New Label"}}])");
    // Any value other than 0 and 1 shows the difference: the save with "public" keeps 7, the one
    // without it sets 0.
    d->numViews = 7;
    store::put(server.db, *d);
    save({{"id", "fresh"}, {"public", "1"}}, "alice", label("", ""));
    EXPECT_EQ(server.get("fresh")->numViews, 7);
    // An empty name in the form is replaced by "Design".
    EXPECT_EQ(server.get("fresh")->name, "Design");
    save({{"id", "fresh"}}, "alice", label("Private", ""));
    EXPECT_EQ(server.get("fresh")->isPublic, false);
    EXPECT_EQ(server.get("fresh")->numViews, 0);

    // Text that is not JSON and a label without a form must both be refused before anything is
    // stored.
    const std::size_t before = count();
    EXPECT_EQ(server.send("POST", "/design", {}, "alice", "", "not json").status(), 400);
    EXPECT_EQ(server.send("POST", "/design", {}, "alice", "", R"([{"type": "#Label"}])").status(),
              400);
    EXPECT_EQ(count(), before);
}

TEST(DesignContentRoutes, DesignJson)
{
    dravo::testing::DesignServer server;
    Design d = server.add("d", "alice", status::Design);
    d.code = R"([{"type": "#Label", "form": {"name": "Grüße"}}])";
    store::put(server.db, d);
    server.add("g", "alice", status::Graphic);
    EXPECT_EQ(server.send("GET", "/designjson", {{"id", "d"}}).body(),
              R"("[{\"type\": \"#Label\", \"form\": {\"name\": \"Gr\\u00fc\\u00dfe\", )"
              R"(\"label_page_format\": \"pt\", \"label_resolution\": \"600\", )"
              R"(\"label_mirror\": \"NO\"}, \"position\": {\"top\": 0, \"left\": 0, )"
              R"(\"width\": 100, \"height\": 100}}]")");
    // A new design opens so; anyone may ask, and no error reaches the log for it.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    // Captures from here to the end of the test, so entries of the requests above are not counted.
    base::ScopedLogHandler capture(memory);
    EXPECT_EQ(server.send("GET", "/designjson", {{"id", "nobody"}}).body(),
              R"("[{\"type\":\"#Label\"}]")");
    // Must be fatal, as the next lines read the first entry.
    ASSERT_EQ(memory->records().size(), 1u) << memory->text();
    EXPECT_EQ(memory->records()[0].level, base::LogLevel::Warning);
    EXPECT_EQ(memory->records()[0].message, "Design not found nobody");
    // A record without code gives null, unlike an unknown id, which gives an empty label.
    EXPECT_EQ(server.send("GET", "/designjson", {{"id", "g"}}).body(), "null");
}

TEST(DesignContentRoutes, DesignBlobDownload)
{
    dravo::testing::DesignServer server;
    for (auto [id, type] : {std::pair{"png", "image/png"}, std::pair{"svg", "image/svg+xml"}}) {
        Design g = server.add(id, "alice", status::Graphic);
        // The file name of the new blob is the link between record and content, so the blob has to
        // exist before the record is stored with its key.
        g.blobKey = server.blobs.create(type).fileName();
        server.blobs.write(*g.blobKey, "content");
        store::put(server.db, g);
    }
    // Has no blob key, so there is a record but nothing to download.
    server.add("bare", "alice", status::Graphic);

    dravo::testing::Answer png =
        server.send("GET", "/designBlob/png", {{"filename", "Straße"}, {"extension", ".png"}});
    EXPECT_EQ(png.status(), 200);
    EXPECT_EQ(png.body(), "content");
    // The name is percent-encoded as UTF-8: ß is the bytes C3 9F, so "Straße" and ".png" give
    // Stra%C3%9Fe.png.
    EXPECT_EQ(png.header("Content-Disposition"), "attachment; filename*=UTF-8''Stra%C3%9Fe.png");
    EXPECT_EQ(png.header("Cache-Control"), "public");
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    // Stops a browser from guessing another type, and the sandbox policy next to it stops scripts.
    // The latter matters for SVG, which can contain them.
    EXPECT_EQ(png.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(png.header("Content-Security-Policy"), "sandbox");

    dravo::testing::Answer svg = server.send("GET", "/designBlob/svg");
    // Without a filename parameter the id from the path is used, and not the record's name.
    EXPECT_EQ(svg.header("Content-Disposition"), "attachment; filename*=UTF-8''svg");
    EXPECT_EQ(svg.header("Content-Security-Policy"), "sandbox");

    for (const char* target : {"/designBlob/nobody", "/designBlob/bare"}) {
        dravo::testing::Answer missing = server.send("GET", target);
        EXPECT_EQ(missing.status(), 404) << target;
        // An error must not carry the headers of a download: a public Cache-Control would invite
        // caches to keep it.
        EXPECT_FALSE(missing.has("Content-Disposition"));
        EXPECT_FALSE(missing.has("Cache-Control"));
    }
}

TEST(DesignContentRoutes, CacheGetAnswersOnlyTheServersOwnWorkers)
{
    dravo::testing::DesignServer server;
    Design d = server.add("d", "alice", status::Master);
    d.code = R"({"a": 1})";
    store::put(server.db, d);
    const std::string runId = server.config.runId();

    // No run id, a wrong one and an empty one. The design exists, so the refusal depends on the
    // run id alone, and the empty body gives nothing away.
    for (auto params : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"id", "d"}}, {{"id", "d"}, {"runId", "guess"}}, {{"id", "d"}, {"runId", ""}}}) {
        dravo::testing::Answer refused = server.send("GET", "/cacheGet", params);
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(refused.body(), "");
    }
    dravo::testing::Answer ok = server.send("GET", "/cacheGet", {{"id", "d"}, {"runId", runId}});
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(ok.body(), R"({"a": 1})");
    EXPECT_EQ(ok.header("Content-Type"), "application/json");
    // An id under /show/ that has nothing behind it is answered with 200 and an empty body,
    // whereas a request without any id gets 404.
    dravo::testing::Answer tryOut =
        server.send("GET", "/cacheGet", {{"id", "/show/forgotten"}, {"runId", runId}});
    EXPECT_EQ(tryOut.status(), 200);
    EXPECT_EQ(tryOut.body(), "");
    dravo::testing::Answer none = server.send("GET", "/cacheGet", {{"runId", runId}});
    EXPECT_EQ(none.status(), 404);
    EXPECT_EQ(none.header("Content-Type"), "application/json");
}

TEST(UploadErrorRoute, CallsTheParentWithTheEscapedMessage)
{
    dravo::testing::DesignServer server;
    dravo::testing::Answer answer =
        server.send("GET", "/uploadError", {{"error", "it's </script><b>"}});
    // The quote becomes \x27 and the angle brackets \x3c and \x3e, so the message can neither end
    // the string literal nor close the script element.
    EXPECT_EQ(answer.body(), "<script language='JavaScript'>window.parent.window.UploadError("
                             "'it\\x27s \\x3c/script\\x3e\\x3cb\\x3e');</script>");
}

} // namespace
