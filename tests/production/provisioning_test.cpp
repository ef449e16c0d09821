/*
 * Checks how a provisioning post rewrites a master record, and what stays as it was when the post
 * is refused or fails. The posted item is mapped to a label by the main design, and the defaults
 * of that label fill in values that were not posted. The outcome shows in the stored record, the
 * entry held by `masters`, the published updates and the PDF file the old record named, and the
 * tests check that these agree. The "/pull" page is tested on the same server but needs no record.
 */
#include "master_server.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;

/// A main design whose sub-label command maps the items "A" and "B" to labels.
const char* kMainDesign = R"([{"type": "#Label", "form": {}},
  {"type": "sublabel", "form": {"sublabel": {"xPath": "variant", "prompt": "Item",
                                             "mapping": {"A": "P", "B": "gone"}}}}])";

/// A label with the dynamic fields "price" (default "1.00"), "note" (empty default) and
/// "$secret", and one static field.
const char* kLabel = R"([{"type": "#Label", "form": {"label_page_format": "mm",
    "label_page_width": "60", "label_page_height": "40"}},
  {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "price", "value": "1.00"}}},
  {"type": "field", "position": {"top": 12, "left": 1, "width": 40, "height": 10},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "note", "value": ""}}},
  {"type": "field", "position": {"top": 24, "left": 1, "width": 40, "height": 10},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "$secret", "value": "x"}}},
  {"type": "field", "position": {"top": 36, "left": 1, "width": 40, "height": 10},
   "form": {"font": "Helvetica", "data": {"type": "static", "xPath": "fixed", "value": "y"}}}])";

class ProvisioningTest : public ::testing::Test, public testing::MasterServer {
protected:
    ProvisioningTest()
    {
        // The prefix is the directory's own name followed by "/m". A file "m-old.pdf" in that
        // directory falls under it, while "m1.pdf" in another directory does not.
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        addDesign("MAIN", kMainDesign);
        // Only "P" is stored as a label. Item "A" thus leads to a design, while item "B" is mapped
        // to "gone", an id with nothing behind it.
        addDesign("P", kLabel);
    }

    /// A POST to "/dataProvisioning" with `query` in the target and `body` as it stands.
    testing::HttpAnswer postBody(const std::string& query, const std::string& body,
                                 const std::string& type = "text/xml")
    {
        // The content type is the only header given, so whatever admits the request, a run id or a
        // token, has to be in the query or the body.
        return testing::serveLocally(*app, testing::rawRequest("POST", "/dataProvisioning?" + query,
                                                               {{"Content-Type", type}}, body));
    }
    // The list is taken by value because the run id is appended to it. The guard accepts
    // "run-4711", whereas "wrong" is answered with 403.
    testing::HttpAnswer provision(std::vector<std::pair<std::string, std::string>> params)
    {
        params.emplace_back("runId", "run-4711");
        return send("POST", "/dataProvisioning", params);
    }
    // Parses the stored text anew on each call, so a test sees what was written and not what
    // `masters` holds.
    Json record(const std::string& id) { return parseJson(storedCode(id)); }

    // Created under the current directory, because the prefix names it by a relative path. As a
    // member it exists before the constructor's body asks for its path.
    testing::TempDir files{fs::current_path()};
};

// Of the old record only "deviceId" and "main" survive; "old", "_labelNo" and "$pdf" are gone. Of
// the post, "$pdf", "oauth_token" and "runId" are kept out.
TEST_F(ProvisioningTest, AFormPostReplacesTheValueSetWholeInRecordAndCache)
{
    // The name starts with the configured prefix, which makes the file one that the server may
    // delete.
    const std::string pdf = files.write("m-old.pdf", "%PDF");
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1", "_labelNo": 7, "old": "x",
                        "$version": "v0", "$pdf": ")" +
                        pdf + R"("})");
    const auto answer = provision({{"master", "m1"},
                                   {"itemId", "A"},
                                   {"lot", "L1"},
                                   {"$pdf", "/etc/passwd"},
                                   {"oauth_token", "t"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    EXPECT_EQ(answer.body(), "OK");
    Json stored = record("m1");
    const std::string version = stored.at("$version").text();
    // The version differs from run to run, so only its length is checked, and the value read here
    // is put into the expected text below.
    EXPECT_EQ(version.size(), 36u);
    // Item "A" is mapped to "P", which becomes the "id". "price" takes the label's default "1.00";
    // "note" is left out because its default is empty, and neither "$secret" nor the static field
    // adds a value.
    EXPECT_EQ(base::toJson(stored),
              R"({"deviceId": "line1", "master": "m1", "itemId": "A", "lot": "L1", )"
              R"("main": "MAIN", "id": "P", "price": "1.00", "$version": ")" +
                  version + R"(", "labelSize": "mm"})");
    EXPECT_EQ(*masters.masterGet("m1"), stored);
    // The new record no longer names the old PDF, so the file has to go with the old record.
    EXPECT_FALSE(fs::exists(pdf));
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published()[0].first, "m1");
    // The update carries the same values as the record but without "$version".
    EXPECT_EQ(base::toJson(published()[0].second),
              R"({"update": {"deviceId": "line1", "master": "m1", "itemId": "A", "lot": "L1", )"
              R"("main": "MAIN", "id": "P", "price": "1.00", "labelSize": "mm"}})");

    // The same values again give a new version; a posted price beats the default.
    ASSERT_EQ(provision({{"master", "m1"}, {"itemId", "A"}, {"price", "2"}}).status(), 200);
    EXPECT_NE(record("m1").at("$version").text(), version);
    EXPECT_EQ(record("m1").at("price").text(), "2");
}

TEST_F(ProvisioningTest, AnXmlBodyGivesItsAttributesInDocumentOrder)
{
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1"})");
    // Maps incoming names to record names: article="A" arrives as "itemId" and cost="3" as
    // "price", where it beats the default "1.00".
    config.set("provisioning.map", parseJson(R"({"article": "itemId", "cost": "price"})"));
    const auto answer =
        postBody("master=m1&runId=run-4711&ignored=1",
                 R"(<?xml version="1.0"?><order z="1" article="A"><line cost="3" a="2">t</line>)"
                 R"(<line z="9" runId="x"/></order>)");
    // "z" is 1 on the order and 9 on the second line: the record has 9, still ahead of "itemId".
    // The text "t" adds nothing, and the query's "master" and "ignored" stay out, unlike the
    // fields of a form post.
    ASSERT_EQ(answer.status(), 200) << answer.body();
    // A later value of a name replaces the earlier one in its place.
    const std::string start =
        R"({"deviceId": "line1", "z": "9", "itemId": "A", "price": "3", "a": "2", "main": "MAIN", )";
    // Only the beginning is compared, since the rest contains a version that changes with each
    // post.
    EXPECT_EQ(base::toJson(record("m1")).substr(0, start.size()), start);
    EXPECT_FALSE(record("m1").find("ignored"));

    // A document in the encoding it declares is read as such and stored as UTF-8.
    const auto latin1 =
        postBody("master=m1&runId=run-4711", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                             "<order article=\"A\" lot=\"M\xFC"
                                             "5\"/>");
    ASSERT_EQ(latin1.status(), 200) << latin1.body();
    // The single byte FC becomes the two bytes C3 BC. The "5" has a literal of its own because a
    // hex escape takes in all hex digits that follow it.
    EXPECT_EQ(record("m1").at("lot").text(), "M\xC3\xBC"
                                             "5");
}

// The answers tell the causes apart. A missing item is "No itemId" and an empty one "itemId not
// found". Item "B", mapped to a label that is not stored, and the posted id "none" both end in "id
// not found". A wrong run id gives 403, an unknown token 401.
TEST_F(ProvisioningTest, RefusalsChangeNothing)
{
    const std::string before = R"({"main": "MAIN", "deviceId": "line1", "$version": "v0"})";
    addRecord("m1", before);
    struct Case {
        std::string query, body, type;
        int status;
        std::string answer;
    };
    const std::string form = "application/x-www-form-urlencoded";
    const std::vector<Case> cases = {
        {"runId=run-4711", "itemId=A", form, 404, "Master not found"},
        {"master=none&runId=run-4711", "itemId=A", form, 404, "Master not found"},
        {"master=m1&runId=run-4711", "<a><b></a>", "text/xml", 400, "Invalid XML"},
        {"master=m1&runId=run-4711", "lot=1", form, 404, "No itemId"},
        // A blank before "<" is no XML: the parameters count, and they have no item.
        {"master=m1&runId=run-4711", " <a itemId=\"A\"/>", "text/xml", 404, "No itemId"},
        {"master=m1&runId=run-4711", "itemId=", form, 404, "itemId not found"},
        {"master=m1&runId=run-4711", "itemId=B", form, 404, "id not found"},
        {"master=m1&runId=run-4711", "itemId=Z&id=none", form, 404, "id not found"},
        // Outside entities are never loaded: the reference is an error.
        {"master=m1&runId=run-4711",
         R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/hostname">]><a itemId="&e;"/>)", "text/xml",
         400, "Invalid XML"},
        {"master=m1&runId=wrong", "itemId=A", form, 403, ""},
        {"master=m1", "itemId=A&oauth_token=unknown", form, 401, ""},
    };
    // The cases share one master and can run in any order, because none of them may change it.
    for (const Case& c : cases) {
        const auto answer = postBody(c.query, c.body, c.type);
        EXPECT_EQ(answer.status(), c.status) << c.query << " " << c.body;
        EXPECT_EQ(answer.body(), c.answer) << c.query << " " << c.body;
    }
    // Compared as text, so even a fresh "$version" with otherwise equal values would be noticed.
    EXPECT_EQ(storedCode("m1"), before);

    // A master stored without its main design has no label to offer.
    const std::string bare = R"({"deviceId": "line1", "$version": "v0"})";
    addRecord("m2", bare);
    const auto answer = postBody("master=m2&runId=run-4711", "itemId=A", form);
    EXPECT_EQ(answer.status(), 409);
    EXPECT_EQ(answer.body(), "Master has no main design");
    EXPECT_EQ(storedCode("m2"), bare);
    // One check at the end covers the refusals on both masters.
    EXPECT_TRUE(published().empty());
}

TEST_F(ProvisioningTest, GuardAndDirectLabelChoice)
{
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1"})");
    // A valid token stands in for the run id; an "id" needs no mapping, but an item.
    const auto withToken = postBody("master=m1", "itemId=nowhere&id=P&oauth_token=" + token("u1"),
                                    "application/x-www-form-urlencoded");
    EXPECT_EQ(withToken.status(), 200) << withToken.body();
    EXPECT_EQ(record("m1").at("id").text(), "P");

    config.set("security.secureProvisioning", Json(false));
    // With the guard switched off, a post that has neither a run id nor a token is accepted.
    EXPECT_EQ(send("POST", "/dataProvisioning", {{"master", "m1"}, {"itemId", "A"}}).status(), 200);
}

TEST_F(ProvisioningTest, AFailedWriteAnswers500AndKeepsRecordCacheAndFile)
{
    const std::string pdf = files.write("m-old.pdf", "%PDF");
    const std::string before =
        R"({"main": "MAIN", "deviceId": "line1", "$version": "v0", "$pdf": ")" + pdf + R"("})";
    addRecord("m1", before);
    // The trigger makes each later insert into Design fail. It has to come after addRecord, which
    // needs to store the record first.
    sqlite("create trigger no_write before insert on Design begin select raise(abort, 'full'); "
           "end;");
    EXPECT_EQ(provision({{"master", "m1"}, {"itemId", "A"}}).status(), 500);
    EXPECT_EQ(storedCode("m1"), before);
    // The old version must still be held in memory: if the cache were changed before the write
    // succeeded, it would show values that were never stored.
    EXPECT_EQ(masters.masterGet("m1")->at("$version").text(), "v0");
    // The record that was kept still names this file, so it may be deleted only once the new
    // record is written.
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(published().empty());
}

TEST_F(ProvisioningTest, AForeignPdfPathIsLeftAlone)
{
    // This directory is not the one named by the prefix, so the file is not the server's to
    // delete, although the record points to it. The post itself succeeds as usual.
    testing::TempDir elsewhere;
    const std::string foreign = elsewhere.write("m1.pdf", "%PDF");
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1", "$pdf": ")" + foreign + R"("})");
    ASSERT_EQ(provision({{"master", "m1"}, {"itemId", "A"}}).status(), 200);
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(ProvisioningTest, PullPageShowsTheIdAndDataAsTextForSignedInUsersOnly)
{
    for (const std::string method : {"GET", "POST"}) {
        const auto page = send(method, "/pull", {{"id", "<b>42&</b>"}}, {{"X-User", "u1"}});
        ASSERT_EQ(page.status(), 200) << method;
        // The markup in the id has to arrive as text: "<b>" becomes "&lt;b&gt;" and "&" becomes
        // "&amp;", so the browser shows the id and does not interpret it.
        EXPECT_NE(page.body().find(R"(<dd id="pull-id">&lt;b&gt;42&amp;&lt;/b&gt;</dd>)"),
                  std::string::npos)
            << page.body();
        EXPECT_NE(page.body().find(R"(<pre id="pull-data">&lt;test/&gt;</pre>)"),
                  std::string::npos);
        EXPECT_EQ(page.body().find("No label id was given."), std::string::npos);
        // The header may be missing, but if it is there it must not allow shared caches to keep a
        // page made for a signed-in user.
        EXPECT_TRUE(page.header("Cache-Control").empty() ||
                    page.header("Cache-Control").find("public") == std::string::npos);
    }
    // Without an id the page says how to give one.
    const std::string empty = send("GET", "/pull", {}, {{"X-User", "u1"}}).body();
    EXPECT_NE(empty.find(R"(<dd id="pull-id"></dd>)"), std::string::npos);
    EXPECT_NE(empty.find("No label id was given."), std::string::npos);
    // Without the X-User header the request is a visitor's: it is sent to the login page, and the
    // body has no part of the pull page.
    const auto visitor = send("GET", "/pull", {{"id", "42"}});
    EXPECT_EQ(visitor.status(), 302);
    EXPECT_NE(visitor.header("Location").find("/login?"), std::string::npos);
    EXPECT_EQ(visitor.body().find("pull-id"), std::string::npos);
}

} // namespace
} // namespace dravo::production
