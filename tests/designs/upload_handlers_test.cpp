/*
 * Drives uploads through the running application as a browser page does: a GET on "/upload" hands
 * out a URL with a one-time slot, and a multipart POST to that URL fills it. The answer is a
 * redirect carrying the new design's id or an error text, or a script that reloads the page after
 * a replacement. UploadServer wraps these steps, and the tests then look at the server's blobs,
 * database and cache directly to see what was kept. Each test builds its own server, so nothing
 * carries over between them.
 */
#include "base/json.h"
#include "base/text.h"
#include "designs/design_content.h"
#include "designs/design_fixture.h"
#include "designs/upload_handlers.h"
#include "form/key_access.h"
#include "image/png_writer.h"
#include "image/raster.h"
#include "package_files.h"
#include "support/local_requests.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

// Spelled out in its encoded form instead of being built with percentEncode, so the test also pins
// the encoding itself: spaces, commas and parentheses are all escaped.
const std::string kInvalidImageQuery =
    "/uploadError?error=Invalid%20Image%20%28only%20PNG%2C%20JPEG%2C%20GIF%2C%20PNG%20and%20SVG"
    "%20supported%29";

std::string png()
{
    return image::writePng(image::Raster(4, 4, image::PixelMode::RGB));
}

/// A design package of one label named `name`.
std::string package(const std::string& name = "d")
{
    return dravo::testing::onePackage(R"([{"type": "#Label", "form": {"name": ")" + name +
                                      R"("}}])");
}

// One field of a multipart form. Two strings make a plain field; a third one, the file name, turns
// it into a file part, and `type` is sent only then.
struct Part {
    std::string name;
    std::string value;
    std::string fileName; ///< a file part when not empty
    std::string type = "application/octet-stream";
};

base::Json uploadConfig()
{
    base::Json tree = dravo::testing::designConfig();
    tree["deviceIntegration"] = base::parseJson(R"({"integrationFields": {}})");
    return tree;
}

// A design server with the steps of an upload as methods. Asking for a URL and posting to it take
// their user separately, so that a test can let the two differ.
class UploadServer : public dravo::testing::DesignServer {
public:
    UploadServer() : DesignServer(uploadConfig()) {}

    /// The upload URL that "/upload" hands out for `kind`, asked for as `user`.
    std::string uploadUrl(const std::string& kind, const std::string& user = "u1",
                          const std::string& cookies = "")
    {
        // The checks below are EXPECT and not ASSERT because this method returns a value, and
        // ASSERT works only in functions returning void. An answer without the URL then fails in
        // the parsing.
        dravo::testing::Answer answer = send("GET", "/upload", {{"type", kind}}, user, cookies);
        EXPECT_EQ(answer.status(), 200);
        EXPECT_EQ(answer.header("Content-Type"), "text/javascript");
        return base::parseJson(answer.body()).at("url").text();
    }

    // Builds the request body by hand and serves it in process. Names and values go in unescaped,
    // so a quote in a name or the boundary within a value would break the form.
    dravo::testing::Answer post(const std::string& target, const std::vector<Part>& parts,
                                const std::string& user = "u1")
    {
        const std::string boundary = "----dravo-test-boundary";
        std::string body;
        for (const Part& part : parts) {
            // A delimiter is the boundary with two more dashes in front. The field fileName with
            // the value logo becomes the delimiter line, the Content-Disposition line, an empty
            // line and then logo.
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
            if (!part.fileName.empty())
                body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: " + part.type;
            body += "\r\n\r\n" + part.value + "\r\n";
        }
        // Two dashes after the boundary mark the end of the form; without them the body would
        // count as cut off.
        body += "--" + boundary + "--\r\n";
        dravo::testing::Pairs headers = dravo::testing::sessionHeaders(user);
        headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
        return dravo::testing::Answer{
            dravo::testing::serveLocally(*app,
                                         dravo::testing::rawRequest("POST", target, headers, body))
                .raw};
    }

    /// Uploads `content` as `kind` with the given form fields; gives the answer.
    dravo::testing::Answer upload(const std::string& kind, const std::string& content,
                                  std::vector<Part> fields = {}, const std::string& user = "u1")
    {
        // The file is declared as image/png under the name upload.bin for every kind. Data files
        // sent this way still come out as ".csv", so the declared type does not decide.
        fields.push_back({"fileContent", content, "upload.bin", "image/png"});
        return post(uploadUrl(kind, user), fields, user);
    }

    // Cuts the slot's key out of an upload URL: the 36 characters after the 10 of "/eeupload/". A
    // query behind the key is left off.
    static std::string keyOf(const std::string& url)
    {
        return url.substr(std::string("/eeupload/").size(), 36);
    }

    // Reads the database itself, so a record left by a refused upload would show here.
    std::vector<records::Design> designs() { return store::Query<records::Design>(db).all(); }
};

// Takes the new design's id from the redirect of a successful upload. The prefix is 11 characters
// long; a redirect to the error page fails the check, and a missing Location makes substr throw,
// which ends the test.
std::string idFrom(const dravo::testing::Answer& answer)
{
    const std::string location = answer.header("Location");
    EXPECT_TRUE(location.starts_with("/upload?id=")) << location;
    return location.substr(std::string("/upload?id=").size());
}

} // namespace

TEST(DesignsUpload, StoresACheckedGraphicForTheUserWhoAskedAndHandsItsIdToThePage)
{
    UploadServer server;
    const std::string url = server.uploadUrl("Graphic");
    const std::string key = UploadServer::keyOf(url);
    dravo::testing::Answer answer =
        server.post(url, {{"fileName", "logo"},
                          {"fileDescription", "Unser Logo"},
                          {"fileContent", png(), "logo.png", "image/png"}});
    // Stops here when the upload was refused, with the body as the message, since everything below
    // needs the id.
    ASSERT_EQ(answer.status(), 302) << answer.body();
    const std::string id = idFrom(answer);

    std::optional<records::Design> design = server.get(id);
    ASSERT_TRUE(design);
    EXPECT_EQ(design->status, "Graphic");
    EXPECT_EQ(design->name, "logo");
    EXPECT_EQ(design->description, "Unser Logo");
    EXPECT_EQ(design->extension, ".png");
    EXPECT_EQ(design->owner, "u1");
    EXPECT_EQ(design->parentDesign, "");
    // The content stays under the key of the slot; it is not copied to a new blob when the design
    // is made.
    EXPECT_EQ(design->blobKey, key);
    EXPECT_EQ(server.blobs.read(key), png());
    EXPECT_EQ(server.blobs.info(key)->mime_type, "image/png");

    // The second half of the exchange: the browser follows the redirect, and this answer passes
    // the id to the surrounding page.
    dravo::testing::Answer done = server.send("GET", "/upload", {{"id", id}});
    EXPECT_EQ(done.body(), "<script language='JavaScript'>window.parent.window.UploadComplete('" +
                               id + "');</script>");
    // The page that lists the top level hears of it.
    const auto messages = server.published();
    // An assertion, because back() on an empty list is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().second.at("id").text(), id);
}

TEST(DesignsUpload, NamesAnUploadWithoutNameAfterItsKindAndKeepsDataAnalysed)
{
    UploadServer server;
    const std::string id = idFrom(server.upload("Data", "name,price\nTea,2\n"));
    std::optional<records::Design> design = server.get(id);
    ASSERT_TRUE(design);
    EXPECT_EQ(design->name, "Data");
    EXPECT_EQ(design->extension, ".csv");
    // The analysis made during the check is kept under the design's id, not under the blob's key.
    std::optional<store::CacheValue> cached = server.cache.get("FileAnalyzer", id);
    ASSERT_TRUE(cached);
    EXPECT_EQ(std::get<base::Json>(*cached).get("formatName", ""), "csv");

    // A package gets no extension, in line with what checkUpload returns for it.
    const std::string packageId = idFrom(server.upload("Package", package()));
    EXPECT_EQ(server.get(packageId)->extension, "");
}

TEST(DesignsUpload, ARefusedUploadSaysWhyAndLeavesNothingBehind)
{
    UploadServer server;
    const std::string url = server.uploadUrl("Graphic");
    dravo::testing::Answer answer =
        server.post(url, {{"fileContent", "just some text", "notes.png", "image/png"}});
    EXPECT_EQ(answer.status(), 302);
    EXPECT_EQ(answer.header("Location"), kInvalidImageQuery);
    // Both the slot's entry and its content must be gone, so a refused upload also uses up its
    // slot.
    EXPECT_FALSE(server.blobs.info(UploadServer::keyOf(url)));
    EXPECT_FALSE(server.blobs.hasContent(UploadServer::keyOf(url)));
    EXPECT_TRUE(server.designs().empty());
    // A package is checked as well, before anything of it is stored.
    const std::string zip = server.uploadUrl("Package");
    answer = server.post(zip, {{"fileContent", std::string("PK\x03\x04junk", 8), "p.zip"}});
    EXPECT_EQ(answer.header("Location"),
              "/uploadError?error=" + base::percentEncode(designs::kInvalidPackage, "/"));
    EXPECT_FALSE(server.blobs.info(UploadServer::keyOf(zip)));
    EXPECT_TRUE(server.designs().empty());

    // The page's own origin may prefix the redirect; any other stays a path on this server.
    const std::string again = server.uploadUrl("Font");
    // A PNG sent as x.ttf with the type font/ttf: neither the file name nor the declared type gets
    // it past the font check.
    answer = server.post(
        again, {{"scheme", "http://127.0.0.1:8080"}, {"fileContent", png(), "x.ttf", "font/ttf"}});
    EXPECT_TRUE(answer.header("Location")
                    .starts_with("http://127.0.0.1:8080/uploadError?error=Invalid%20TT"));
    answer = server.post(server.uploadUrl("Font"), {{"scheme", "http://evil.example"},
                                                    {"fileContent", png(), "x.ttf", "font/ttf"}});
    EXPECT_TRUE(answer.header("Location").starts_with("/uploadError?error=Invalid%20TT"));
}

TEST(DesignsUpload, ASlotTakesOneUploadAndOnlyAnOpenSlotTakesAny)
{
    UploadServer server;
    const std::string url = server.uploadUrl("Package");
    const std::string key = UploadServer::keyOf(url);

    // Without the file part the slot stays open and nothing is stored.
    EXPECT_EQ(server.post(url, {{"fileName", "a"}}).status(), 400);
    EXPECT_FALSE(server.blobs.hasContent(key));
    EXPECT_TRUE(server.designs().empty());

    // One archive made once: an archive made again may carry another time of day.
    const std::string first = package("first");
    EXPECT_EQ(server.post(url, {{"fileContent", first, "a.zip"}}).status(), 302);
    // The slot is used up by now, so the second archive gets 404, the same answer as a slot that
    // never existed. The content of the first one must survive.
    EXPECT_EQ(server.post(url, {{"fileContent", package("second"), "b.zip"}}).status(), 404);
    EXPECT_EQ(server.blobs.read(key), first);
    EXPECT_EQ(server.designs().size(), 1u);

    EXPECT_EQ(server.post("/eeupload/no-such-slot", {{"fileContent", "x", "a.zip"}}).status(), 404);
    // "/upload" itself fills no slot.
    EXPECT_EQ(server.post("/upload?type=Package&user=u1", {{"fileContent", "x", "a.zip"}}).status(),
              400);
    EXPECT_EQ(server.designs().size(), 1u);
}

TEST(DesignsUpload, TheOwnerComesFromTheSlotWhateverTheKindSmuggles)
{
    UploadServer server;
    // The kind itself contains "&user=admin". If it went unescaped into the upload URL or were
    // split again later, it would read as a second parameter naming another owner.
    const std::string url = server.uploadUrl("Package&user=admin");
    std::optional<store::BlobInfo> slot = server.blobs.info(UploadServer::keyOf(url));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->user, "u1");
    // The kind is stored whole, with the ampersand, which shows that it was never split into
    // parameters.
    EXPECT_EQ(slot->type, "Package&user=admin");
    // The query of the upload URL claims another owner: the slot's holds.
    const std::string forged = url.substr(0, url.find('?')) + "?type=Package&user=admin";
    const std::string id = idFrom(server.post(forged, {{"fileContent", package(), "a.zip"}}));
    EXPECT_EQ(server.get(id)->owner, "u1");
}

TEST(DesignsUpload, AnAdminUploadsIntoTheListOfTheUserWorkedOn)
{
    UploadServer server;
    server.identity.roles = {{"admin", "Admin"}, {"u1", "User"}};
    // Both askers name u2 in forUser. For the Admin the design goes to u2; for the plain user the
    // wish is passed over without an error and the design stays with u1.
    for (const auto& [asker, owner] : {std::pair{"admin", "u2"}, std::pair{"u1", "u1"}}) {
        dravo::testing::Answer answer =
            server.send("GET", "/upload", {{"type", "Package"}, {"forUser", "u2"}}, asker);
        const std::string url = base::parseJson(answer.body()).at("url").text();
        const std::string id =
            idFrom(server.post(url, {{"fileContent", package(), "a.zip"}}, asker));
        EXPECT_EQ(server.get(id)->owner, owner) << asker;
    }
}

TEST(DesignsUpload, AVisitorUploadsUnderATemporaryIdentity)
{
    UploadServer server;
    dravo::testing::Answer answer = server.send("GET", "/upload", {{"type", "Package"}});
    const std::string cookie = answer.header("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("QLX_TMP_USER=T")) << cookie;
    // The cookie's name and equals sign take 13 characters, and the temporary id is a T followed
    // by a UUID of 36, hence 37.
    const std::string tmp = cookie.substr(13, 37);
    const std::string url = base::parseJson(answer.body()).at("url").text();
    // Posted with no user and without handing the cookie back: the owner can still be found,
    // because the slot recorded it when the URL was made.
    const std::string id = idFrom(server.post(url, {{"fileContent", package(), "a.zip"}}, ""));
    EXPECT_EQ(server.get(id)->owner, tmp);
}

TEST(DesignsUpload, AReplacementNeedsTheOwnerAndTheKindAndKeepsTheRecord)
{
    UploadServer server;
    const std::string id = idFrom(server.upload("Data", "a,b\n1,2\n", {{"fileName", "prices"}}));
    // Copied now, because the replacement below gives the record another key and the old blob has
    // to be looked up by this one.
    const std::string oldKey = *server.get(id)->blobKey;
    server.add("font1", "u1", "Font");
    server.add("theirs", "u2", "Data");
    server.identity.roles["u1"] = "User"; // without a role record a user counts as an Admin

    // Another user's resource, and content of another kind: refused, nothing changes.
    for (const auto& [designId, user] :
         {std::pair{"theirs", "u1"}, std::pair{"font1", "u1"}, std::pair{"nothing", "u1"}}) {
        const std::string url = server.uploadUrl("Data", user);
        dravo::testing::Answer refused = server.post(
            url, {{"designid", designId}, {"fileContent", "x,y\n3,4\n", "n.csv"}}, user);
        EXPECT_TRUE(refused.header("Location").starts_with("/uploadError?error=")) << designId;
        // The slot of a refused replacement is removed like that of a refused new upload.
        EXPECT_FALSE(server.blobs.info(UploadServer::keyOf(url))) << designId;
    }
    // This record was added without content and must still have none.
    EXPECT_FALSE(server.get("theirs")->blobKey);

    const std::string url = server.uploadUrl("Data");
    dravo::testing::Answer answer =
        server.post(url, {{"designid", id}, {"fileContent", "<r><a>1</a></r>", "n.xml"}});
    // A replacement has no new id to hand over, so the answer is a script that reloads the page
    // instead of a redirect.
    EXPECT_EQ(answer.body(),
              "<script language='JavaScript'>window.parent.location.reload(true);</script>");
    std::optional<records::Design> design = server.get(id);
    // The form carried no name, so the old one stays; content, extension and analysis change
    // together. CSV may become XML because both are of the kind Data.
    EXPECT_EQ(design->name, "prices");
    EXPECT_EQ(design->blobKey, UploadServer::keyOf(url));
    EXPECT_EQ(design->extension, ".xml");
    // The former blob goes once the record points to the new one; otherwise each replacement would
    // leave one behind.
    EXPECT_FALSE(server.blobs.info(oldKey));
    auto cached = server.cache.get("FileAnalyzer", id);
    ASSERT_TRUE(cached);
    EXPECT_EQ(std::get<base::Json>(*cached).get("formatName", ""), "xml");

    // An Admin replaces anybody's content.
    server.identity.roles["boss"] = "Admin";
    const std::string byAdmin = server.uploadUrl("Data", "boss");
    EXPECT_EQ(
        server.post(byAdmin, {{"designid", "theirs"}, {"fileContent", "p,q\n", "a.csv"}}, "boss")
            .status(),
        200);
    // The Admin's content replaces that of the record owned by u2, which the plain user was
    // refused above.
    EXPECT_EQ(server.get("theirs")->blobKey, UploadServer::keyOf(byAdmin));
}

TEST(DesignsUpload, AReplacedDataFileIsLookedUpAfreshByKey)
{
    UploadServer server;
    // Lets the key lookup read designs from the server's own stores, so that it sees what the
    // uploads wrote.
    struct StoredDesigns : form::DesignBlobs {
        explicit StoredDesigns(UploadServer& s) : content(s.config, s.db, s.blobs, s.cache) {}
        std::optional<std::string> getDesignBlob(std::string_view id) override
        {
            return content.getDesignBlob(id);
        }
        designs::DesignContent content;
    } stored(server);
    form::KeyAccessors keyed(stored);
    // The server and the test share this one object. The second lookup can therefore show whether
    // a replacement made through the server reached the table that the first lookup had read.
    server.services.provide(keyed);

    const std::string id = idFrom(server.upload("Data", "sku,price\nA1,2\n"));
    // The last argument names the key column: the row whose sku is A1 gives the price 2 here and 3
    // after the replacement.
    const auto before = keyed.get(id, "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(before->getData(base::Json("A1"), "price").text(), "2");

    const std::string url = server.uploadUrl("Data");
    server.post(url, {{"designid", id}, {"fileContent", "sku,price\nA1,3\n", "n.csv"}});
    const auto after = keyed.get(id, "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(after->getData(base::Json("A1"), "price").text(), "3");
}

TEST(DesignsUpload, AnswerScriptsCarryValuesAsInertText)
{
    UploadServer server;
    // The id comes straight from the query and holds what would end the string and the script
    // element: a quote, angle brackets and a backslash. Each of them must come back as a \x
    // escape, while the bracket and semicolon may stay as they are.
    dravo::testing::Answer answer = server.send("GET", "/upload", {{"id", "');</script><b>\\"}});
    EXPECT_EQ(answer.body(), "<script language='JavaScript'>window.parent.window.UploadComplete('"
                             "\\x27);\\x3c/script\\x3e\\x3cb\\x3e\\x5c');</script>");
}
