/*
 * Covers copying a design into the account that an access token stands for. The helper requests
 * the copy as JSON and returns the id in the answer, which the tests use to load the new record.
 * One test looks at which fields are carried over or reset, the other at a resource whose bytes
 * live in the blob store.
 */
#include "designs/account_server.h"

#include <gtest/gtest.h>

using namespace dravo;

using dravo::testing::AccountServer;

namespace {

// The answer is a JSON string holding an id. For a design that was not copied, it is the id that
// was passed in.
std::string copyOf(AccountServer& server, const std::string& id, const std::string& token)
{
    dravo::testing::Answer answer =
        server.send("GET", "/copyToMe", {{"id", id}, {"oauth_token", token}, {"output", "json"}});
    EXPECT_EQ(answer.status(), 200) << answer.body();
    return base::parseJson(answer.body()).text();
}

} // namespace

TEST(DesignsCopyToMe, CopiesAnotherOwnersDesignToTheTopLevelPrivately)
{
    AccountServer server;
    const std::string ann = server.token("ann@x");
    // The fields set here differ from what the copy should hold wherever a reset is expected:
    // folder, template group, public flag and view count.
    records::Design source = server.add("d1", server.id("bob@x"), "Design", "f1");
    source.name = "Shelf";
    source.code = R"([{"type": "#Label", "form": {}}])";
    source.isPublic = true;
    source.numViews = 7;
    source.preview = "data:image/png;base64,AA==";
    source.templateGroup = "Template@en";
    store::put(server.db, source);

    const std::string first = copyOf(server, "d1", ann);
    ASSERT_NE(first, "d1");
    std::optional<records::Design> copy = server.get(first);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->owner, server.id("ann@x"));
    EXPECT_EQ(copy->name, "Copy of Shelf");
    EXPECT_EQ(copy->code, source.code);
    EXPECT_EQ(copy->preview, source.preview);
    EXPECT_EQ(copy->parentDesign, "");
    EXPECT_EQ(copy->templateGroup, "");
    EXPECT_EQ(copy->isPublic, false);
    // The count starts afresh at 1 instead of taking over the source's 7.
    EXPECT_EQ(copy->numViews, 1);

    // A copy of a copy (now bob takes ann's), and one's own design, which is not copied.
    const std::string second = copyOf(server, first, server.token("bob@x"));
    EXPECT_EQ(server.get(second)->name, "Copy of Copy of Shelf");
    EXPECT_EQ(copyOf(server, first, ann), first);
    EXPECT_EQ(copyOf(server, "no-such-id", ann), "no-such-id");
    // The three records are d1, ann's copy and bob's copy; asking for one's own design or an
    // unknown id added none.
    EXPECT_EQ(store::Query<records::Design>(server.db).all().size(), 3u);

    // Without a token or a signed-in user the request must not succeed.
    EXPECT_NE(server.send("GET", "/copyToMe", {{"id", "d1"}}).status(), 200);
}

TEST(DesignsCopyToMe, AFileResourceGetsABlobOfItsOwn)
{
    AccountServer server;
    store::BlobWriter blob = server.blobs.create("font/ttf", std::string("f.ttf"));
    blob.write("font bytes");
    records::Design font = server.add("f1", server.id("bob@x"), "Font");
    // The missing name is treated as empty, so the copy's name ends after the prefix and its
    // space.
    font.name = std::nullopt; // a source without a name
    font.blobKey = blob.blobKey();
    font.extension = ".ttf";
    store::put(server.db, font);

    const std::string id = copyOf(server, "f1", server.token("ann@x"));
    std::optional<records::Design> copy = server.get(id);
    ASSERT_TRUE(copy && copy->blobKey);
    // The keys must differ while the bytes match; with a shared key, rewriting one design's blob
    // would change the other.
    EXPECT_NE(copy->blobKey, font.blobKey);
    EXPECT_EQ(server.blobs.read(*copy->blobKey), "font bytes");
    EXPECT_EQ(server.blobs.info(*copy->blobKey)->mime_type, "font/ttf");
    EXPECT_EQ(copy->extension, ".ttf");
    EXPECT_EQ(copy->name, "Copy of ");
}
