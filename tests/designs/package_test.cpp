// Design packages: what an export holds, how an import renames what it brings, and the
// packages it refuses without storing anything.

#include "auth/tokens.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"
#include "designs/design_store.h"
#include "designs/design_writer.h"
#include "designs/package.h"
#include "image/png_writer.h"
#include "image/raster.h"
#include "package_files.h"
#include "store/query.h"
#include "tryout_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace dravo::testing {
namespace {

namespace status = records::design_status;
using designs::importPackage;

// A bare JSON member without braces, pasted behind a comma into the element objects of "main".
const std::string kPos = R"("position": {"left": 0, "top": 0, "width": 50, "height": 50})";

// Reads in binary mode, so that the bytes arrive unchanged. A file that cannot be opened gives an
// empty string and no error here, so the tests that expect the font to be imported need it
// installed at this path.
std::string fontFile()
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// The package `zip` with the member `file` changed to `content`, and its manifest entry's
/// digest kept or, with `redigest`, made to match.
std::string withMember(const std::string& zip, const std::string& file, const std::string& content,
                       bool redigest)
{
    const base::ZipReader reader = base::ZipReader::fromMemory(zip);
    base::Json manifest = base::parseJson(reader.read("manifest.json"));
    // Without redigest the entry gets forty zeros, the length of a sha1 in hex, so the digest is
    // wrong whatever the content is. With it the digest matches, and only a check of the content
    // itself can refuse the member.
    for (base::Json& r : manifest.at("resources").items())
        if (r.at("file").text() == file)
            r["sha1"] = redigest ? base::toHex(base::sha1(content)) : std::string(40, '0');
    base::ZipWriter rebuilt;
    rebuilt.add("manifest.json", base::toJson(manifest));
    // The changed manifest was added first, so the old one has to be skipped or the zip would hold
    // two members of that name. The others are copied as they were.
    for (const std::string& name : reader.names())
        if (name != "manifest.json")
            rebuilt.add(name, name == file ? content : reader.read(name));
    return rebuilt.finish();
}

// Gives every test the same six records of alice: the label design "main" in the folder "box", and
// "sub", "logo", "face" and "data", on which it depends. Bob is the one who imports, and root is
// an Admin. Counts such as "before + 5" in the tests rest on this set, so another dependency of
// "main" changes them.
class Packages : public ::testing::Test {
protected:
    Packages()
    {
        server.identity.roles = {{"alice", "User"}, {"bob", "User"}, {"root", "Admin"}};
        // "main" embeds "sub", shows the graphic "logo" in the font "face" and reads "data".
        server.addDesign("main", "alice",
                         R"([{"type": "#Label", "form": {"label_data": "data",
                "label_data_format": "csv", "label_xpath": "/"}},
            {"type": "sublabel", "form": {"sublabel": {"type": "static", "value": "sub"}}, )" +
                             kPos + R"(},
            {"type": "field", "form": {"font": "face", "fontSize": "10",
                "data": {"type": "dynamic", "xPath": "name"}}, )" +
                             kPos + "}]",
                         "box");
        // Only "sub" names the graphic; "main" does not. An export of "main" therefore reaches
        // "logo" only by following the references of what it embeds.
        server.addDesign("sub", "alice",
                         R"([{"type": "#Label", "form": {"label_background": "logo"}}])");
        blob("logo", status::Graphic, image::writePng(image::Raster(4, 4, image::PixelMode::RGB)),
             ".png");
        blob("face", status::Font, fontFile(), ".ttf");
        blob("data", status::Data, "name\nAda\n", ".csv");
        server.add("box", "alice", status::Folder);
    }

    // Stores a record and its content for alice. The extension goes into the meta data and returns
    // as the ending of the member's name in an export: "logo" with ".png" becomes "logo.png".
    void blob(const std::string& id, std::string_view kind, const std::string& content,
              const std::string& extension)
    {
        base::Json meta = base::Json::object();
        meta["name"] = "name of " + id;
        meta["description"] = "";
        meta["extension"] = extension;
        designs::writeBlob(server.db, server.blobs, id, "alice", std::string(kind), meta, content);
    }

    // Counts the records of every owner and kind, folders included. Tests compare it before and
    // after an import to see exactly how many were stored.
    std::size_t records() { return store::Query<records::Design>(server.db).all().size(); }

    base::Json manifestOf(const std::string& zip)
    {
        return base::parseJson(base::ZipReader::fromMemory(zip).read("manifest.json"));
    }

    TryOutServer server;
    // Only the user id is set; the other members of the reader keep their defaults.
    const designs::PackageReader alice{.userId = "alice"};
};

TEST(ReplaceIds, ReplacesWholeTextsAndMemberNamesOnly)
{
    base::Json code = base::parseJson(
        R"([{"a": "old", "old": {"b": ["old", "older", "x old"]}, "n": 1, "c": null}])");
    // A plain text search would also turn "older" into "newer" and "x old" into "x new". Only a
    // text or a member name equal to the whole id is changed, and numbers and null are left alone.
    designs::replaceIds(code, {{"old", "new"}});
    EXPECT_EQ(base::toJson(code),
              R"([{"a": "new", "new": {"b": ["new", "older", "x old"]}, "n": 1, "c": null}])");
}

TEST_F(Packages, AnExportHoldsTheDesignAndAllItDependsOn)
{
    const std::string zip = designs::exportPackage(server.services, "main", alice);
    const base::Json manifest = manifestOf(zip);
    EXPECT_EQ(manifest.at("main").text(), "main");
    const base::ZipReader reader = base::ZipReader::fromMemory(zip);
    std::vector<std::string> files;
    for (const base::Json& r : manifest.at("resources").items()) {
        files.push_back(r.at("file").text());
        const std::string content = reader.read(r.at("file").text());
        // The digest is taken over the member's bytes as they lie in the zip, which is what an
        // import compares them with.
        EXPECT_EQ(r.at("sha1").text(), base::toHex(base::sha1(content)));
        EXPECT_TRUE(r.at("meta").contains("mime_type"));
    }
    // Sorted because the order of the resources is not part of what is checked. The folder "box"
    // is missing from the list: a design brings what it depends on, not the folder it lies in.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"data.csv", "face.ttf", "logo.png", "main.tmd",
                                               "sub.tmd"}));
}

TEST_F(Packages, AnImportRenamesEverythingForItsNewOwner)
{
    const std::string zip = designs::exportPackage(server.services, "main", alice);
    const std::size_t before = records();
    const designs::ImportResult result = importPackage(server.services, "", zip, "bob");
    // Five new records, for main, sub, logo, face and data. Alice's originals stay in the same
    // store, so none of the ids could have been kept.
    EXPECT_EQ(records(), before + 5);
    EXPECT_TRUE(result.skipped.empty());
    ASSERT_EQ(result.ids.size(), 5u);
    for (const auto& [from, to] : result.ids) {
        EXPECT_NE(from, to);
        const std::optional<records::Design> copy = server.get(to);
        ASSERT_TRUE(copy) << from;
        EXPECT_EQ(copy->owner, "bob");
        EXPECT_EQ(copy->status, server.get(from)->status);
    }
    const records::Design main = *server.get(result.main);
    EXPECT_EQ(main.parentDesign, ""); // its folder was not in the package
    const std::string code = main.code.value_or("");
    // The quotes are part of the search, so that an id is found only as a whole JSON text. A bare
    // "sub" would also be found in "sublabel".
    for (const char* old : {"\"sub\"", "\"face\"", "\"data\""})
        EXPECT_EQ(code.find(old), std::string::npos) << old << " in " << code;
    EXPECT_NE(code.find('"' + result.ids.at("sub") + '"'), std::string::npos);
    EXPECT_NE(code.find('"' + result.ids.at("face") + '"'), std::string::npos);
    // The new id of the graphic has to appear in the copy of "sub", since the reference was there.
    // This shows that embedded designs are rewritten and not the main one alone.
    EXPECT_NE(server.get(result.ids.at("sub"))->code->find(result.ids.at("logo")),
              std::string::npos);
    // The copy's own blob key leads to the content, which is the same as in the original.
    EXPECT_EQ(server.blobs.read(*server.get(result.ids.at("data"))->blobKey), "name\nAda\n");
    EXPECT_EQ(server.tasks->pending(), 2u); // the previews of both label designs
}

TEST_F(Packages, AFolderTravelsWithEverythingBelowIt)
{
    // Puts a folder inside "box" and a design inside that, so the export has to go down two
    // levels.
    server.add("inner", "alice", status::Folder, "box");
    server.addDesign("deep", "alice", R"([{"type": "#Label", "form": {}}])", "inner");
    const std::string zip = designs::exportPackage(server.services, "box", alice);
    EXPECT_EQ(manifestOf(zip).at("resources").size(), 8u); // box, inner, deep, main and its four

    const designs::ImportResult result = importPackage(server.services, "", zip, "bob");
    EXPECT_EQ(server.get(result.main)->is(status::Folder), true);
    // Parent links go through the same renaming as the references, so the tree keeps its shape:
    // deep lies in inner, and inner in the new box.
    EXPECT_EQ(server.get(result.ids.at("inner"))->parentDesign, result.main);
    EXPECT_EQ(server.get(result.ids.at("deep"))->parentDesign, result.ids.at("inner"));
    EXPECT_EQ(server.get(result.ids.at("main"))->parentDesign, result.main);
}

TEST_F(Packages, AFolderHoldsOnlyWhatItsReaderMayList)
{
    // An Admin filed Bob's design in Alice's folder; Alice's own design names Bob's graphic,
    // which anyone who knows its id may read.
    server.addDesign("bobs", "bob", R"([{"type": "#Label", "form": {}}])", "box");
    base::Json meta = base::parseJson(R"({"name": "B", "description": "", "extension": ".png"})");
    designs::writeBlob(server.db, server.blobs, "bobslogo", "bob", std::string(status::Graphic),
                       meta, image::writePng(image::Raster(2, 2, image::PixelMode::RGB)));
    server.addDesign("named", "alice",
                     R"([{"type": "#Label", "form": {"label_background": "bobslogo"}}])", "box");

    const auto idsIn = [this](const Answer& answer) {
        std::set<std::string> ids;
        const base::Json manifest = manifestOf(answer.body());
        for (const base::Json& r : manifest.at("resources").items())
            ids.insert(r.at("id").text());
        return ids;
    };
    const auto logged = std::make_shared<base::MemoryLogHandler>();
    // The handler captures only while this object lives, so it has to exist before the request is
    // sent.
    const base::ScopedLogHandler capture(logged, "package");
    const Answer own = server.send("GET", "/package", {{"id", "box"}}, "alice");
    ASSERT_EQ(own.status(), 200);
    const std::set<std::string> alicesIds = idsIn(own);
    EXPECT_FALSE(alicesIds.contains("bobs"));
    // "bobslogo" comes in as a dependency of "named", not by being listed in the folder. That is
    // why one of Bob's records is left out and the other travels.
    EXPECT_TRUE(alicesIds.contains("bobslogo"));
    EXPECT_TRUE(alicesIds.contains("main"));
    // The request still succeeds with 200. What was left out is told in the log.
    EXPECT_TRUE(logged->contains("leaves out bobs, which belongs to bob")) << logged->text();

    const Answer admin = server.send("GET", "/package", {{"id", "box"}}, "root");
    ASSERT_EQ(admin.status(), 200);
    EXPECT_TRUE(idsIn(admin).contains("bobs"));
}

TEST_F(Packages, AMemberThatFailsItsDigestOrItsCheckIsLeftOut)
{
    const std::string zip = designs::exportPackage(server.services, "main", alice);
    // The flag is withMember's redigest: false gives "logo.png" a wrong digest, true gives
    // "face.ttf" the right digest of bytes that are no font. The two members thus fail at
    // different checks.
    const std::vector<std::pair<std::string, bool>> cases = {{"logo.png", false},
                                                             {"face.ttf", true}};
    for (const auto& [file, redigest] : cases) {
        // A wrong digest, or a font whose digest matches but which is no font at all.
        const designs::ImportResult result = importPackage(
            server.services, "", withMember(zip, file, "not what it claims", redigest), "bob");
        ASSERT_EQ(result.skipped.size(), 1u) << file;
        // rfind with position 0 looks only at the start, so the reason has to begin with the
        // member's file name.
        EXPECT_EQ(result.skipped[0].rfind(file + ": ", 0), 0u) << result.skipped[0];
        EXPECT_EQ(result.ids.size(), 4u);
        // The first four characters are the id, since both "logo" and "face" have four letters. A
        // case with an id of another length needs another cut.
        EXPECT_FALSE(result.ids.contains(file.substr(0, 4)));
    }
    // The main resource cannot be left out, also not one larger than a design may be: in
    // bytes, or in values (1 MB of them, far within the bytes).
    EXPECT_THROW(
        importPackage(server.services, "", withMember(zip, "main.tmd", "[]", false), "bob"),
        base::ValueError);
    // The text stops inside the open quote of the name. The first large case fills that name with
    // as many x as a design may have bytes, so the JSON around it carries the whole over the
    // limit; the second closes the name at once and grows by list entries.
    const std::string head = R"([{"type": "#Label", "form": {"name": ")";
    std::string tiny = head + R"("}})";
    // Each turn adds two bytes and one value. The zeros alone reach the limit of 500000, and the
    // label element in front takes the list beyond it.
    for (std::size_t i = 0; i < designs::kMaxDesignValues; ++i)
        tiny += ",0";
    const std::vector<std::pair<std::string, std::string>> large = {
        {head + std::string(designs::kMaxDesignBytes, 'x') + R"("}}])",
         "larger than a design may be"},
        {tiny + "]", "holds more values than a design may (at most 500000)"}};
    for (const auto& [code, said] : large) {
        try {
            // The digest is made to match, so the refusal can only come from the limit named in
            // the message.
            importPackage(server.services, "", withMember(zip, "main.tmd", code, true), "bob");
            ADD_FAILURE() << "a description over the limit was imported: " << said;
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
    // A master's value set is read as a design is, and held to the same values.
    const std::string code = R"([{"type": "#Label", "form": {}}])";
    // One zero here and 500000 from the loop make 500001 numbers, over the limit before the list
    // itself is counted.
    std::string values = "[0";
    for (std::size_t i = 0; i < designs::kMaxDesignValues; ++i)
        values += ",0";
    values += "]";
    // The oversized master is not the main resource. It is therefore reported as skipped while "d"
    // is imported, where the same excess in the main resource throws.
    base::Json manifest = base::parseJson(R"({"main": "d", "resources": [
        {"id": "d", "type": "Design", "file": "d.tmd", "parentDesign": "", "isParent": false,
         "meta": {"name": "D", "description": "one"}},
        {"id": "m", "type": "Master", "file": "m.json", "parentDesign": "", "isParent": false,
         "meta": {"name": "M", "description": "many"}}]})");
    manifest.at("resources")[0]["sha1"] = base::toHex(base::sha1(code));
    manifest.at("resources")[1]["sha1"] = base::toHex(base::sha1(values));
    base::ZipWriter withMaster;
    withMaster.add("manifest.json", base::toJson(manifest));
    withMaster.add("d.tmd", code);
    withMaster.add("m.json", values);
    const designs::ImportResult result =
        importPackage(server.services, "", withMaster.finish(), "bob");
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0],
              "m.json: its value set holds more values than a design may (at most 500000)");
    EXPECT_TRUE(result.ids.contains("d"));
}

TEST_F(Packages, HostilePackagesAreRefusedAndStoreNothing)
{
    const std::string code = R"([{"type": "#Label", "form": {}}])";
    base::ZipWriter noManifest;
    noManifest.add("d.tmd", code);
    base::ZipWriter badManifest;
    badManifest.add("manifest.json", "{not json");
    base::ZipWriter emptyManifest;
    emptyManifest.add("manifest.json", R"({"main": "d", "resources": []})");
    // Twenty extra members against a maxMembers of 10 in the limits below.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 20; ++i)
        many.emplace_back("m" + std::to_string(i), "x");
    std::string values = R"({"main": "d", "resources": [)";
    // With the last 0 this makes 1001 values in about 3 KB of text. That stays under the
    // maxManifest of 4096, so only the limit of 320 values can refuse it.
    for (int i = 0; i < 1000; ++i)
        values += "0, ";
    base::ZipWriter manyValues;
    manyValues.add("manifest.json", values + "0]}");
    std::string sound = onePackage(code);
    // A zip keeps its central directory at the end, so the first half has lost it.
    std::string truncated = sound.substr(0, sound.size() / 2);

    // Limits this low let tiny packages run into them. The 100000 zeros of the "bomb" deflate to
    // very little but exceed maxMember, 1000, once unpacked.
    const designs::PackageLimits small{.maxMembers = 10,
                                       .maxManifest = 4096,
                                       .maxMember = 1000,
                                       .maxTotal = 4096,
                                       .maxManifestValues = 320};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no zip", "just some text"},
        {"truncated", truncated},
        {"no manifest", noManifest.finish()},
        {"manifest no JSON", badManifest.finish()},
        {"main not listed", emptyManifest.finish()},
        {"wrong digest of main", onePackage(code, std::string(40, 'a'))},
        {"bomb", onePackage(std::string(100000, '0'))},
        {"many members", onePackage(code, "", many)},
        {"path in member name", onePackage(code, "", {}, "../d.tmd")},
        {"not a description", onePackage("<xml/>")},
    };
    const std::size_t before = records();
    for (const auto& [name, zip] : cases) {
        try {
            importPackage(server.services, "", zip, "bob", small);
            ADD_FAILURE() << name << " was imported";
        } catch (const base::ValueError& e) {
            // Every refusal must open with the same sentence. Only ValueError is caught, so an
            // exception of another kind would end the test as a failure.
            EXPECT_EQ(std::string(e.what()).rfind("This is no usable design package: ", 0), 0u)
                << name << ": " << e.what();
        }
    }
    // Taken once after all ten cases: a single record stored by any of them would show here.
    EXPECT_EQ(records(), before);
    // A manifest is read to no more values than its members can need: a few KiB of deflated
    // manifest would otherwise take hundreds of MiB once read.
    const std::string valuesZip = manyValues.finish();
    // The directory check alone has to refuse the manifest just as the full import does, and with
    // the same reason.
    for (const bool directoryOnly : {true, false}) {
        try {
            if (directoryOnly)
                designs::checkPackageDirectory(valuesZip, small);
            else
                importPackage(server.services, "", valuesZip, "bob", small);
            ADD_FAILURE() << "a manifest of 1001 values was read";
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("its manifest.json holds more than 320 values"),
                      std::string::npos)
                << e.what();
        }
    }
    // The sound package passes under the same small limits, which shows that the refusals above
    // are due to those packages and not to limits that nothing could meet.
    EXPECT_EQ(importPackage(server.services, "", sound, "bob", small).ids.size(), 1u);
    // The main resource may take a given id, but never one in use.
    EXPECT_EQ(importPackage(server.services, "wanted", sound, "bob").main, "wanted");
    // "main" is alice's design, and an import by bob under that id would take its place. In the
    // other calls the empty second argument leaves the choice of an id to the import.
    EXPECT_THROW(importPackage(server.services, "main", sound, "bob"), base::ValueError);
}

TEST_F(Packages, TheRoutesServeOwnersAndTheirTokens)
{
    // A design that exists but is not the reader's gives 403, and an unknown id gives 404. Bob is
    // signed in, so what he lacks is the right to this design.
    EXPECT_EQ(server.send("GET", "/package", {{"id", "main"}}, "bob").status(), 403);
    EXPECT_EQ(server.send("GET", "/package", {{"id", "none"}}, "alice").status(), 404);
    const Answer own = server.send("GET", "/package", {{"id", "main"}}, "alice");
    ASSERT_EQ(own.status(), 200);
    EXPECT_EQ(own.header("Content-Type"), "application/zip");
    // The download is named after the design, with its blanks percent-encoded: "name of main"
    // becomes "name%20of%20main.zip".
    EXPECT_NE(own.header("Content-Disposition").find("name%20of%20main.zip"), std::string::npos);
    EXPECT_EQ(server.send("GET", "/package", {{"id", "main"}}, "root").status(), 200);

    // Bob uploads the package and imports it through the task queue.
    base::Json meta = base::parseJson(R"({"name": "P", "description": "", "extension": ".zip",
        "mime_type": "application/zip"})");
    designs::writeBlob(server.db, server.blobs, "pkg", "bob", "Package", meta, own.body());
    // Another user's package answers 404, where GET /package above answers 403 for another user's
    // design.
    EXPECT_EQ(server.send("POST", "/import", {{"id", "pkg"}}, "alice").status(), 404);
    // The text begins with the signature of a zip's local header, so a look at the first bytes
    // would take it for a zip. Nothing usable follows.
    designs::writeBlob(server.db, server.blobs, "junk", "bob", "Package", meta, "PK\x03\x04junk");
    const Answer junk = server.send("POST", "/import", {{"id", "junk"}}, "bob");
    EXPECT_EQ(junk.status(), 400);
    EXPECT_NE(junk.body().find("no usable design package"), std::string::npos);
    // The unusable package was refused within the request itself, so no task was queued for it.
    EXPECT_EQ(server.tasks->pending(), 0u);
    const std::size_t before = records();
    const Answer queued = server.send("POST", "/import", {{"id", "pkg"}}, "bob");
    EXPECT_EQ(queued.status(), 200) << queued.body();
    EXPECT_EQ(server.tasks->pending(), 1u);
    // The test does the queue's part and posts the task itself, with the package's id and the user
    // it is imported for. The count was taken before queuing, so the five new records show that
    // the two steps together import once.
    ASSERT_EQ(
        server.send("POST", "/processImport?runId=run-4711", {{"id", "pkg"}, {"userId", "bob"}})
            .status(),
        200);
    EXPECT_EQ(records(), before + 5);

    // The service takes the posted zip for the token's user.
    EXPECT_EQ(server.send("POST", "/importService", {}, "", "", own.body()).status(), 403);
    // This route gets no user with the request. The grant ties the token to bob, and that alone
    // decides who will own the import.
    auth::TokenGrant grant;
    grant.user = "bob";
    const std::string token = auth::createAccessToken(server.cache, grant).first;
    const Answer imported =
        server.send("POST", "/importService?oauth_token=" + token, {}, "", "", own.body());
    ASSERT_EQ(imported.status(), 200) << imported.body();
    // The answer names the new id of the main resource, which is how a caller finds what it has
    // imported.
    const std::string mainId = base::parseJson(imported.body()).at("main").text();
    EXPECT_EQ(server.get(mainId)->owner, "bob");
    const Answer refused =
        server.send("POST", "/importService?oauth_token=" + token, {}, "", "", "PK\x03\x04junk");
    // The service refuses the same bytes as POST /import does, with the same status and the same
    // sentence in the answer.
    EXPECT_EQ(refused.status(), 400);
    EXPECT_NE(refused.body().find("no usable design package"), std::string::npos);
}

} // namespace
} // namespace dravo::testing
