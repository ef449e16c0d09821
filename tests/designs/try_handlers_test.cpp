// The try-out of a label description: kept for a while under a fresh key, drawn as PDF or as
// a picture, and a description that cannot be drawn answered in words.

#include "auth/tokens.h"
#include "support/decoders.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"
#include "tryout_fixture.h"

#include <gtest/gtest.h>

namespace dravo::testing {
namespace {

class TryOut : public ::testing::Test {
protected:
    /// Posts `code` to "/try" and gives the answer's JSON.
    base::Json tryOut(const std::string& code, const std::string& user = "alice")
    {
        Answer answer = server.send("POST", "/try", {}, user, "", code);
        EXPECT_EQ(answer.status(), 200) << answer.body();
        return base::parseJson(answer.body());
    }

    TryOutServer server;
};

TEST_F(TryOut, KeepsTheDescriptionAndDrawsItAsPdf)
{
    const base::Json answer = tryOut(sampleLabel("Hello try-out", "TRY-4711"));
    const std::string url = answer.at("url").text();
    ASSERT_EQ(url.rfind("/show/", 0), 0u);

    // The token acts for the poster, with the empty client.
    const base::Json& oauth = answer.at("oauth");
    ASSERT_EQ(oauth.size(), 2u);
    EXPECT_EQ(oauth[1].asInt(), 3600);
    std::optional<auth::TokenGrant> grant =
        auth::findAccessToken(server.cache, *server.accounts, oauth[0].text());
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->user, "alice");
    EXPECT_EQ(grant->clientId, "");

    Answer pdf = server.send("GET", url);
    ASSERT_EQ(pdf.status(), 200) << pdf.body();
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    PdfFile file(pdf.body());
    EXPECT_EQ(file.pageCount(), 1);
    EXPECT_NE(file.text().find("Hello try-out"), std::string::npos);
}

TEST_F(TryOut, DrawsThePageAsAPictureWhoseBarcodeReads)
{
    const std::string url = tryOut(sampleLabel("Picture", "PNG-0815")).at("url").text();
    Answer png = server.send("GET", url, {{"format", "png"}, {"dpi", "300"}});
    ASSERT_EQ(png.status(), 200) << png.body();
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    TempDir dir;
    const std::string path = dir.write("label.png", png.body());
    EXPECT_NE(zbar(path).output.find("CODE-128:PNG-0815"), std::string::npos);

    // 50 x 30 mm at 150 dpi, the default: 295 x 177 pixels.
    Answer small = server.send("GET", url, {{"format", "png"}});
    ASSERT_EQ(small.status(), 200);
    const std::string& b = small.body();
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint8_t(b[at + 1]) << 16) |
               (std::uint8_t(b[at + 2]) << 8) | std::uint8_t(b[at + 3]);
    };
    EXPECT_EQ(be32(16), 295u);
    EXPECT_EQ(be32(20), 177u);
}

TEST_F(TryOut, RefusesWhatItCannotShow)
{
    EXPECT_EQ(server.send("POST", "/try", {}, "alice", "", "").status(), 400);
    EXPECT_EQ(server.send("GET", "/show/no-such-key").status(), 404);

    const std::string url = tryOut(sampleLabel("x", "y")).at("url").text();
    for (const char* dpi : {"0", "601", "many"})
        EXPECT_EQ(server.send("GET", url, {{"format", "png"}, {"dpi", dpi}}).status(), 400) << dpi;

    // A description that cannot be drawn is the caller's to mend: answered 422 in words, and
    // the server goes on.
    const std::string broken = tryOut(R"({"no": "list"})").at("url").text();
    Answer failed = server.send("GET", broken);
    EXPECT_EQ(failed.status(), 422);
    EXPECT_EQ(failed.body(), "a label description is a list of entries, not object");
    EXPECT_EQ(server.send("GET", broken, {{"format", "png"}}).status(), 422);
    EXPECT_EQ(server.send("GET", url).status(), 200);

    // A kind the server does not know is named as such, with its entry.
    const std::string unknown =
        tryOut(R"([{"type": "#Label", "form": {}}, {"type": "sparkle", "form": {}}])")
            .at("url")
            .text();
    Answer named = server.send("GET", unknown);
    EXPECT_EQ(named.status(), 422);
    EXPECT_EQ(named.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(named.body(), R"(entry 1 (sparkle): unknown command kind "sparkle")");
}

TEST_F(TryOut, AVisitorGetsATokenOfTheTemporaryIdentity)
{
    Answer answer = server.send("POST", "/try", {}, "", "", sampleLabel("v", "w"));
    ASSERT_EQ(answer.status(), 200);
    const std::string cookie = answer.header("Set-Cookie");
    ASSERT_EQ(cookie.rfind("QLX_TMP_USER=T", 0), 0u) << cookie;
    const std::string token = base::parseJson(answer.body()).at("oauth")[0].text();
    std::optional<auth::TokenGrant> grant =
        auth::findAccessToken(server.cache, *server.accounts, token);
    ASSERT_TRUE(grant);
    EXPECT_EQ("QLX_TMP_USER=" + grant->user, cookie.substr(0, cookie.find(';')));
}

} // namespace
} // namespace dravo::testing
