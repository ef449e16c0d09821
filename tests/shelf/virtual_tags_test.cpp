/*
 * Tests virtual tags, which are rows in the store that answer like real shelf labels: making them
 * in batches, asking for their status, uploading pictures and refusing bad input. Browser pages
 * are requested as a signed-in user through server.as, while the tag address identifies its user
 * by a token. Most tests first create tags with "/createVirtualTags" and afterwards check the
 * store through tagsOf, to see what a refused or failed request left behind.
 */
#include "shelf/virtual_tag.h"
#include "shelf_fixture.h"
#include "store/query.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using shelf::VirtualTag;

namespace {

struct VirtualTags : ::testing::Test {
    std::vector<VirtualTag> tagsOf(const std::string& owner)
    {
        return store::Query<VirtualTag>(server.db).filter("owner =", owner).all();
    }

    /// A POST of `bytes` as the multipart file "bitmap" (or a text field of that name).
    Answer upload(const std::string& path, const std::string& token, const std::string& bytes,
                  bool asFile = true)
    {
        const std::string boundary = "XyZzy";
        // "--XyZzy" opens the part and "--XyZzy--" closes the body, so the bytes must not contain
        // that line. Without a filename the part counts as a text field and not as a file.
        std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"bitmap\"" +
                           (asFile ? "; filename=\"tag.png\"\r\nContent-Type: image/png" : "") +
                           "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        // The token travels in the Authorization header here, whereas the GET requests pass it as
        // a query parameter, so both ways are covered.
        net::HttpRequest raw = dravo::testing::rawRequest(
            "POST", path,
            {{"Authorization", "Bearer " + token},
             {"Content-Type", "multipart/form-data; boundary=" + boundary}},
            body);
        return Answer{dravo::testing::serveLocally(*server.app, std::move(raw)).raw};
    }

    dravo::testing::ShelfServer server;
};

} // namespace

TEST_F(VirtualTags, MakesABatchOfTheUsersOwnTagsAndListsOnlyThose)
{
    Answer made = server.as("ann", "POST", "/createVirtualTags",
                            {{"count", "3"}, {"xSize", "200"}, {"ySize", "96"}, {"levels", "2"}});
    EXPECT_EQ(made.status(), 302);
    EXPECT_EQ(made.location(), "/listVirtuals");
    server.as("bob", "POST", "/createVirtualTags",
              {{"count", "1"}, {"xSize", "296"}, {"ySize", "128"}, {"levels", "4"}});

    std::vector<VirtualTag> ann = tagsOf("ann");
    ASSERT_EQ(ann.size(), 3u);
    // The three tags share one tagId, so only the id tells them apart; a set of size 3 proves the
    // ids distinct.
    std::set<std::string> ids;
    for (const VirtualTag& t : ann) {
        ids.insert(*t.id);
        EXPECT_EQ(t.key_name, t.id);
        EXPECT_EQ(t.id->size(), 36u);
        EXPECT_EQ(t.tagId, "QLX1");
        EXPECT_EQ(t.colors, "GRAY");
        EXPECT_EQ(t.xSize, 200);
        EXPECT_EQ(t.ySize, 96);
        EXPECT_EQ(t.levels, 2);
        // A new tag has none of these yet; the status answer shows the first two as null.
        EXPECT_FALSE(t.battery || t.signalStrength || t.image);
    }
    EXPECT_EQ(ids.size(), 3u);

    Answer list = server.as("ann", "GET", "/listVirtuals");
    EXPECT_EQ(list.status(), 200);
    EXPECT_TRUE(list.has("200 × 96"));
    EXPECT_FALSE(list.has("296 × 128")) << "another user's tags are never listed";
    // The page is never kept: the next user sees his own tags, not the first one's page.
    EXPECT_TRUE(server.as("bob", "GET", "/listVirtuals").has("296 × 128"));
    EXPECT_FALSE(server.as("bob", "GET", "/listVirtuals").has("200 × 96"));
}

TEST_F(VirtualTags, RefusesABadBatchBeforeStoringAnyTag)
{
    // In turn: no count, a width that is no number, a fractional height, and a count of 1001,
    // which is over the limit.
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {{"xSize", "200"}, {"ySize", "96"}, {"levels", "2"}},
        {{"count", "2"}, {"xSize", "wide"}, {"ySize", "96"}, {"levels", "2"}},
        {{"count", "2"}, {"xSize", "200"}, {"ySize", "9.5"}, {"levels", "2"}},
        {{"count", "1001"}, {"xSize", "200"}, {"ySize", "96"}, {"levels", "2"}},
    };
    for (const auto& form : refused)
        EXPECT_EQ(server.as("ann", "POST", "/createVirtualTags", form).status(), 400);
    // A count of zero or less is not treated as an error: the user lands on the list and nothing
    // is made.
    for (const char* count : {"0", "-3"})
        EXPECT_EQ(server
                      .as("ann", "POST", "/createVirtualTags",
                          {{"count", count}, {"xSize", "1"}, {"ySize", "1"}, {"levels", "1"}})
                      .location(),
                  "/listVirtuals");
    // Still empty after the refused forms, so the batch of 1001 was turned down as a whole and not
    // cut short.
    EXPECT_TRUE(tagsOf("ann").empty());
    // Without sign-in nothing is made.
    server.as("", "POST", "/createVirtualTags",
              {{"count", "1"}, {"xSize", "1"}, {"ySize", "1"}, {"levels", "1"}});
    EXPECT_TRUE(store::Query<VirtualTag>(server.db).all().empty());
}

TEST_F(VirtualTags, AnswersTheTagStatusOfTheTokenUsersTagOnly)
{
    server.as("ann", "POST", "/createVirtualTags",
              {{"count", "1"}, {"xSize", "232"}, {"ySize", "88"}, {"levels", "2"}});
    const std::string ann = server.tokenOf("ann");
    const std::string bob = server.tokenOf("bob");

    Answer status = server.send("GET", "/tag/QLX1?oauth_token=" + ann);
    EXPECT_EQ(status.status(), 200);
    EXPECT_EQ(status.raw.headers.get("Content-Type", ""), "application/json");
    // The text is compared exactly, so the order of the fields and the blanks between them are
    // part of the check.
    EXPECT_EQ(status.body(), R"({"status": "OK", "battery": null, "signalStrength": null, )"
                             R"("xSize": 232, "ySize": 88, "levels": 2, "colors": "GRAY"})");
    EXPECT_EQ(status.raw.headers.get("Access-Control-Allow-Origin", ""), "*");
    // A further segment is ignored; the tag id is what comes before the last "/".
    EXPECT_EQ(server.send("GET", "/tag/QLX1/anything?oauth_token=" + ann).body(), status.body());
    // The tag is looked up among the token user's own, so bob gets the same 404 as for an unknown
    // id; a request without a token gets 403 instead.
    EXPECT_EQ(server.send("GET", "/tag/QLX1?oauth_token=" + bob).status(), 404);
    EXPECT_EQ(server.send("GET", "/tag/QLX2?oauth_token=" + ann).status(), 404);
    EXPECT_EQ(server.send("GET", "/tag/QLX1").status(), 403);
    // A browser sends its preflight without credentials, so this must succeed without a token.
    Answer preflight = server.send("OPTIONS", "/tag/QLX1");
    EXPECT_EQ(preflight.status(), 200);
    EXPECT_EQ(preflight.raw.headers.get("Access-Control-Allow-Origin", ""), "*");
    EXPECT_TRUE(preflight.body().empty());
}

TEST_F(VirtualTags, KeepsAnUploadedPictureAsBase64OfItsExactBytes)
{
    server.as("ann", "POST", "/createVirtualTags",
              {{"count", "1"}, {"xSize", "232"}, {"ySize", "88"}, {"levels", "2"}});
    const std::string token = server.tokenOf("ann");
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // end; 19 also takes in the literal's closing zero.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff\x80 binary", 19);

    Answer posted = upload("/tag/QLX1", token, bytes);
    EXPECT_EQ(posted.status(), 200);
    // An upload answers with the same status text as a GET of the tag.
    EXPECT_EQ(posted.body(), server.send("GET", "/tag/QLX1?oauth_token=" + token).body());
    EXPECT_EQ(tagsOf("ann").front().image, base::base64Encode(bytes));
    EXPECT_TRUE(server.as("ann", "GET", "/listVirtuals")
                    .has("src=\"data:image/png;base64," + base::base64Encode(bytes)));

    // The token comes first, the field next, the tag last.
    EXPECT_EQ(upload("/tag/QLX1", "not-a-token", bytes).status(), 401);
    EXPECT_EQ(upload("/tag/QLX1", token, "text", false).status(), 400);
    // Both the field and the tag are wrong here; getting 400 and not 404 shows that the field is
    // checked first.
    EXPECT_EQ(upload("/tag/NONE", token, "text", false).status(), 400);
    EXPECT_EQ(upload("/tag/NONE", token, bytes).status(), 404);
    // The first picture is still there, so none of the refused uploads replaced it.
    EXPECT_EQ(tagsOf("ann").front().image, base::base64Encode(bytes));
}

TEST_F(VirtualTags, SendsEveryTagPictureAddressToTheDefaultPicture)
{
    // Two segments are needed, but both may be empty; the single segment after the loop gives 404.
    for (const char* path : {"/virtualesl/anyone/anything", "/virtualesl//"}) {
        Answer a = server.send("GET", path);
        EXPECT_EQ(a.status(), 302) << path;
        EXPECT_EQ(a.location(), "/static/images/dravo.png");
    }
    EXPECT_EQ(server.send("GET", "/virtualesl/x").status(), 404);
}

TEST_F(VirtualTags, AnswerAFailedWriteWith500)
{
    server.as("ann", "POST", "/createVirtualTags",
              {{"count", "1"}, {"xSize", "232"}, {"ySize", "88"}, {"levels", "2"}});
    // The trigger is added only after the first tag is made, as it refuses every later insert into
    // the table. Saving a picture on an existing tag fails too, so that write also goes through an
    // insert.
    server.sqlite("CREATE TRIGGER refuse BEFORE INSERT ON VirtualTag "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_EQ(upload("/tag/QLX1", server.tokenOf("ann"), "picture").status(), 500);
    EXPECT_EQ(server
                  .as("ann", "POST", "/createVirtualTags",
                      {{"count", "2"}, {"xSize", "232"}, {"ySize", "88"}, {"levels", "2"}})
                  .status(),
              500);
    // Only the tag from before the trigger remains, without a picture: neither failed write left
    // part of its work behind.
    EXPECT_EQ(tagsOf("ann").size(), 1u);
    EXPECT_FALSE(tagsOf("ann").front().image);
}
