/*
 * Exercises how a design's content and metadata are read, written and fetched by a worker process.
 * A read starts from the record: label designs yield their code in the current form, masters their
 * code as stored, and pictures, fonts and data files their blob. The reader may keep converted
 * label forms between calls, so several tests change the record behind it and compare with a new
 * reader. The last test redirects reads to the server over HTTP, a setting shared beyond one
 * reader that has to be cleared again.
 */
#include "design_fixture.h"
#include "designs/design_content.h"
#include "designs/design_writer.h"
#include "net/test_server.h"
#include "records/design.h"
#include "store/database.h"
#include "store/model.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dravo;
using dravo::records::Design;
namespace status = dravo::records::design_status;

namespace {

// The reader is built on the server's own stores, so it must be declared after the server. It
// lives through a whole test, which is what lets kept forms be tested.
class ReadPath : public ::testing::Test {
protected:
    dravo::testing::DesignServer server;
    designs::DesignContent content{server.config, server.db, server.blobs, server.cache};
};

TEST_F(ReadPath, CodeBlobAndTryOutContent)
{
    Design label = server.add("label", "u1", status::Design);
    label.code = R"([{"type": "#Label"}])";
    // A label design is read from its code, so a blob key on the record must have no effect.
    label.blobKey = "ignored";
    store::put(server.db, label);
    Design gone = server.add("gone", "u1", status::Deleted);
    // Deleted designs still give their stored code.
    gone.code = "still here";
    store::put(server.db, gone);
    Design graphic = server.add("graphic", "u2", status::Graphic);
    graphic.blobKey = "k1";
    store::put(server.db, graphic);
    // The length is given because the bytes hold a zero; without it the string would end after
    // four bytes instead of six.
    server.blobs.write("k1", std::string("\x89PNG\0\1", 6));
    server.cache.set("", "try1", std::string("[1]"), std::chrono::seconds(0), "1");

    designs::DesignRead read = content.getDesignBlobInternal("label");
    // The stored entry had only a type, so the form and the position are both filled in. Here the
    // resolution is the number 600, while an entry that already has a form gets the string "600",
    // as the next test shows.
    EXPECT_EQ(read.content, R"([{"type": "#Label", "form": {"label_page_format": "pt", )"
                            R"("label_mirror": "NO", "label_resolution": 600}, "position": )"
                            R"({"top": 0, "left": 0, "width": 100, "height": 100}}])");
    EXPECT_TRUE(read.isText);
    EXPECT_EQ(read.owner, "u1");
    EXPECT_EQ(content.getDesignBlobInternal("gone").content, "still here");
    read = content.getDesignBlobInternal("graphic");
    EXPECT_EQ(read.content, std::string("\x89PNG\0\1", 6));
    EXPECT_FALSE(read.isText);
    EXPECT_EQ(read.owner, "u2");

    // The part after "/show/" is the cache key here. There is no design record behind it, hence no
    // owner.
    read = content.getDesignBlobInternal("/show/try1");
    EXPECT_EQ(read.content, "[1]");
    EXPECT_EQ(read.owner, std::nullopt);
    // A try-out key the cache does not hold is empty content, not none.
    EXPECT_EQ(content.getDesignBlobInternal("/show/x/forgotten").content, "");
}

TEST_F(ReadPath, LabelDescriptionsAreReadInTheCurrentFormAndStoredAsTheyWere)
{
    // An older kind and font name, and a "#Label" entry without its page settings.
    const std::string old = R"([{"type":"#Label","form":{"name":"x"},)"
                            R"("position":{"left":0,"top":0,"width":100,"height":100}},)"
                            R"({"type":"text","form":{"font":"DejaVuSans"},)"
                            R"("position":{"left":5,"top":5,"width":50,"height":20}}])";
    // Compared with the old form, "text" has become "field", "DejaVuSans" has become "DejaVu
    // Sans", and the label's form has gained its three page settings after the existing name.
    const std::string current =
        R"([{"type": "#Label", "form": {"name": "x", "label_page_format": "pt", )"
        R"("label_resolution": "600", "label_mirror": "NO"}, "position": {"left": 0, "top": 0, )"
        R"("width": 100, "height": 100}}, {"type": "field", "form": {"font": "DejaVu Sans"}, )"
        R"("position": {"left": 5, "top": 5, "width": 50, "height": 20}}])";
    Design label = server.add("label", "u1", status::Design);
    label.code = old;
    store::put(server.db, label);
    Design master = server.add("master", "u1", status::Master);
    master.code = old;
    store::put(server.db, master);
    // The box has its left position as a string where the other positions are numbers.
    const std::string broken = R"([{"type": "#Label"}, {"type": "box", "form": {}, )"
                               R"("position": {"left": "10", "top": 0, "width": 1, "height": 1}}])";
    Design failing = server.add("failing", "u1", status::Design);
    failing.code = broken;
    store::put(server.db, failing);

    EXPECT_EQ(content.getDesignBlobInternal("label").content, current);
    EXPECT_EQ(content.getDesignBlob("label"), current);
    // Parsing and writing the response again puts its spacing into the same form as `current`, so
    // only the content is compared.
    EXPECT_EQ(base::parseJson(server.send("GET", "/designjson", {{"id", "label"}}).body()).text(),
              current);
    // The conversion happens on reading and is not written back to the record.
    EXPECT_EQ(server.get("label")->code, old);
    // Only label designs are migrated; one whose migration fails is read as stored.
    EXPECT_EQ(content.getDesignBlob("master"), old);
    EXPECT_EQ(content.getDesignBlob("failing"), broken);
    EXPECT_EQ(base::parseJson(server.send("GET", "/designjson", {{"id", "failing"}}).body()).text(),
              broken);
}

/// A label description in an older form: `name` in its settings, `font` in its one text.
std::string olderDescription(const std::string& name, const std::string& font = "DejaVuSans")
{
    return R"([{"type":"#Label","form":{"name":")" + name +
           R"("},"position":{"left":0,"top":0,"width":100,"height":100}},)"
           R"({"type":"text","form":{"font":")" +
           font + R"("},"position":{"left":5,"top":5,"width":50,"height":20}}])";
}

// Each change below is followed by a read through the long-lived reader, which must match what a
// newly made reader gives. Reading before the first change matters, as it gives the reader a form
// to keep.
TEST_F(ReadPath, AKeptCurrentFormNeverOutlivesAChangeOfItsRecord)
{
    Design label = server.add("label", "u1", status::Design);
    label.code = olderDescription("a");
    store::put(server.db, label);
    Design logo = server.add("logo", "u1", status::Graphic);
    logo.blobKey = "k1";
    store::put(server.db, logo);
    server.blobs.write("k1", "first picture");
    // What a read path that has kept nothing gives for the design as it is stored now.
    const auto fresh = [&](const char* id) {
        return designs::DesignContent(server.config, server.db, server.blobs, server.cache)
            .getDesignBlob(id);
    };
    // Proves that the conversion really changes this description; otherwise a stale form and a
    // stored one could not be told apart.
    ASSERT_NE(content.getDesignBlob("label"), label.code);
    EXPECT_EQ(content.getDesignBlob("label"), fresh("label"));

    // Within the same second and at the same length, through the model and past it.
    label.code = olderDescription("b");
    // The names "a" and "b" have the same length and the writes follow at once, so neither size
    // nor a time in whole seconds would reveal the change.
    store::put(server.db, label);
    EXPECT_EQ(content.getDesignBlob("label"), fresh("label"));
    EXPECT_NE(content.getDesignBlob("label")->find(R"("name": "b")"), std::string::npos);
    {
        // Writes with SQL directly, so nothing that hooks into the model's put can notice it. The
        // block ends the database access before the next read.
        store::DbAccess access(server.db);
        store::Statement(access, "update Design set code = ? where key_name = 'label'")
            .bind(1, olderDescription("c", "DejaVuSerif"))
            .step();
    }
    EXPECT_EQ(content.getDesignBlob("label"), fresh("label"));
    EXPECT_NE(content.getDesignBlob("label")->find("DejaVu Serif"), std::string::npos);

    // A label design that becomes another kind is read as stored; one removed, not at all.
    label = *store::getByKeyName<Design>(server.db, "label");
    label.status = std::string(status::Master);
    store::put(server.db, label);
    EXPECT_EQ(content.getDesignBlob("label"), olderDescription("c", "DejaVuSerif"));
    label.status = std::string(status::Design);
    store::put(server.db, label);
    EXPECT_EQ(content.getDesignBlob("label"), fresh("label"));
    store::remove(server.db, label);
    EXPECT_EQ(content.getDesignBlob("label"), std::nullopt);

    // Pictures and fonts are read as they are now.
    EXPECT_EQ(content.getDesignBlob("logo"), "first picture");
    // The blob is rewritten under the same key and the record stays untouched, so the record alone
    // could not show that the picture is new.
    server.blobs.write("k1", "second picture");
    EXPECT_EQ(content.getDesignBlob("logo"), "second picture");
}

// Six threads read two designs through one shared reader while this thread keeps rewriting one of
// them. A read is right if it gives a form that belongs to the design asked for, together with
// that design's owner.
TEST_F(ReadPath, KeptCurrentFormsOfTwoDesignsStayApartUnderConcurrentReadsAndWrites)
{
    Design steady = server.add("steady", "u1", status::Design);
    steady.code = olderDescription("steady");
    store::put(server.db, steady);
    Design changing = server.add("changing", "u2", status::Design);
    changing.code = olderDescription("one");
    store::put(server.db, changing);
    // The expected forms come from separate readers, so the shared one has kept nothing when the
    // threads start.
    const designs::DesignContent fresh(server.config, server.db, server.blobs, server.cache);
    const std::optional<std::string> steadyForm = fresh.getDesignBlob("steady");
    const std::optional<std::string> one = fresh.getDesignBlob("changing");
    changing.code = olderDescription("two");
    store::put(server.db, changing);
    const std::optional<std::string> two =
        designs::DesignContent(server.config, server.db, server.blobs, server.cache)
            .getDesignBlob("changing");
    // With equal forms, the check for the final state could not tell the last write from the one
    // before it.
    ASSERT_NE(one, two);

    std::atomic<bool> writing = true;
    std::atomic<int> wrong = 0, reads = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            // Readers go on until the writer is done and at least 600 reads were counted over all
            // threads, so there is real work even if the writes finish early.
            while (writing || reads < 600) {
                // The thread number and the shared counter together vary the choice, so both
                // designs are read in a mixed order.
                const char* id = (t + reads) % 2 ? "steady" : "changing";
                const designs::DesignRead read = content.getDesignBlobInternal(id);
                const bool right =
                    id == std::string("steady")
                        ? read.content == steadyForm && read.owner == "u1"
                        : (read.content == one || read.content == two) && read.owner == "u2";
                // Mistakes are counted in an atomic and checked once after the threads have ended.
                wrong += right ? 0 : 1;
                ++reads;
            }
        });
    for (int i = 0; i < 60; ++i) {
        // The last round has i = 59, which is odd, so the record ends with "two" and the final
        // check expects that form.
        changing.code = olderDescription(i % 2 ? "two" : "one");
        store::put(server.db, changing);
    }
    // Has to be cleared before joining, as the readers loop for as long as it is set.
    writing = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(content.getDesignBlob("changing"), two);
    EXPECT_EQ(content.getDesignBlob("steady"), steadyForm);
}

TEST_F(ReadPath, NoContentIsKeptApartFromEmptyContent)
{
    Design bare = server.add("bare", "u1", status::Graphic);
    Design lost = server.add("lost", "u1", status::Font);
    lost.blobKey = "missing";
    store::put(server.db, lost);
    Design empty = server.add("empty", "u1", status::Data);
    empty.blobKey = "k0";
    store::put(server.db, empty);
    server.blobs.write("k0", "");

    // The four ids stand for an empty id, an unknown design, a record without a blob key and a
    // record whose key leads to no blob.
    for (const char* id : {"", "nobody", "bare", "lost"}) {
        designs::DesignRead read = content.getDesignBlobInternal(id);
        EXPECT_EQ(read.content, std::nullopt) << id;
        EXPECT_EQ(content.getDesignBlob(id), std::nullopt) << id;
    }
    // The record exists, so its owner is reported even though there is no content.
    EXPECT_EQ(content.getDesignBlobInternal("bare").owner, "u1");
    EXPECT_EQ(content.getDesignBlobInternal("nobody").owner, std::nullopt);
    // A blob of zero bytes is content, so the result holds an empty string instead of no value.
    EXPECT_EQ(content.getDesignBlob("empty"), "");
}

TEST_F(ReadPath, MetaOfRecordAndBlob)
{
    Design d = server.add("g", "u1", status::Graphic);
    d.name = std::nullopt;
    d.extension = ".png";
    // The microseconds are there to show that the written time stops at whole seconds.
    d.created = base::DateTime::fromParts(2020, 5, 4, 10, 11, 12, 345678);
    // Creating the blob records its MIME type, which the metadata takes from the blob's
    // information.
    d.blobKey = server.blobs.create("image/png").fileName();
    store::put(server.db, d);
    std::optional<base::Json> meta = content.getDesignMeta("g");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->at("created").text(), "2020-05-04 10:11:12");
    // A date and time down to the second take 19 characters, as in "2020-05-04 10:11:12".
    EXPECT_EQ(meta->at("timestamp").text().size(), 19u);
    // This value is not set by the test, so it is removed before the exact comparison. The missing
    // name stays in the result as null.
    meta->members().erase("timestamp");
    EXPECT_EQ(base::toJson(*meta),
              R"({"name": null, "description": "", "created": "2020-05-04 10:11:12", )"
              R"("owner": "u1", "extension": ".png", "mime_type": "image/png"})");

    server.add("folder", "u1", status::Folder);
    // A folder has no blob, and its type is given as JSON text.
    EXPECT_EQ(content.getDesignMeta("folder")->at("mime_type").text(), "text/json");
    Design orphan = server.add("orphan", "u1", status::Font);
    orphan.blobKey = "no-info";
    store::put(server.db, orphan);
    // With a blob key but no information behind it, the entry is left out, not set to null.
    EXPECT_FALSE(content.getDesignMeta("orphan")->contains("mime_type"));
    EXPECT_FALSE(content.getDesignMeta("nobody"));
}

TEST_F(ReadPath, WriteBlobRoundTripsEveryKind)
{
    const base::Json meta = base::parseJson(R"({"name": "Logo", "description": null,
        "extension": ".jpg", "mime_type": "image/jpeg"})");
    // The byte string includes a zero and has an explicit length, which checks that binary data is
    // stored in full. The call returns the id it was given.
    EXPECT_EQ(designs::writeBlob(server.db, server.blobs, "g1", "u1", "Graphic", meta,
                                 std::string("\xff\xd8\0", 3), "f1"),
              "g1");
    std::optional<Design> g = server.get("g1");
    ASSERT_TRUE(g && g->blobKey);
    EXPECT_EQ(g->name, "Logo");
    // A null description is allowed and stored as no value; leaving the key out is an error, as
    // the next test shows.
    EXPECT_EQ(g->description, std::nullopt);
    EXPECT_EQ(g->extension, ".jpg");
    EXPECT_EQ(g->parentDesign, "f1");
    EXPECT_EQ(server.blobs.info(*g->blobKey)->mime_type, "image/jpeg");
    EXPECT_EQ(content.getDesignBlob("g1"), std::string("\xff\xd8\0", 3));

    const base::Json plain = base::parseJson(R"({"name": "F", "description": ""})");
    // A folder gets empty code and no blob. The last argument marks it as a parent, and the
    // extension missing from the metadata becomes an empty string.
    designs::writeBlob(server.db, server.blobs, "f1", "u1", "Folder", plain, "", "", true);
    std::optional<Design> f = server.get("f1");
    EXPECT_EQ(f->code, "");
    EXPECT_EQ(f->blobKey, std::nullopt);
    EXPECT_EQ(f->isParent, true);
    EXPECT_EQ(f->extension, "");

    designs::writeBlob(server.db, server.blobs, "d1", "u1", "Data", plain, "a;b\nGrüße");
    // Metadata without a MIME type falls back to the general binary type.
    EXPECT_EQ(server.blobs.info(*server.get("d1")->blobKey)->mime_type, "application/octet-stream");
    EXPECT_EQ(content.getDesignBlob("d1"), "a;b\nGrüße");

    // An existing record is never overwritten.
    EXPECT_EQ(designs::writeBlob(server.db, server.blobs, "g1", "u2", "Font", plain, "x"), "g1");
    EXPECT_EQ(server.get("g1")->owner, "u1");
    EXPECT_EQ(content.getDesignBlob("g1"), std::string("\xff\xd8\0", 3));
}

TEST_F(ReadPath, WriteBlobLeavesNothingBehindOnFailure)
{
    auto blobCount = [&] { return server.blobs.infos().all().size(); };
    // The first lacks the name, the second the description, and the empty array has neither.
    for (const char* meta : {R"({"description": ""})", R"({"name": "x"})", "[]"}) {
        EXPECT_THROW(designs::writeBlob(server.db, server.blobs, "x", "u1", "Graphic",
                                        base::parseJson(meta), "bytes"),
                     base::KeyError)
            << meta;
    }
    EXPECT_FALSE(server.get("x"));
    // Counts the blob entries too, since a blob without a record would not be found by looking up
    // the design.
    EXPECT_EQ(blobCount(), 0u);
}

TEST_F(ReadPath, WorkerReadsThroughTheServersCacheGet)
{
    Design d = server.add("d", "u1", status::Master);
    d.code = R"({"a": 1})";
    store::put(server.db, d);
    // Requests to this local server are passed to the application under test, so the worker's path
    // runs over real HTTP against the same stores.
    dravo::testing::TestServer http(
        [this](const std::shared_ptr<net::Exchange>& exchange) { server.app->serve(*exchange); });
    // A source is the address together with the server's run id; a request with another id yields
    // no content.
    const designs::DataSource source{http.url("/cacheGet"), server.config.runId()};
    EXPECT_EQ(designs::fetchDesignBlob(source, "d"), R"({"a": 1})");
    EXPECT_EQ(designs::fetchDesignBlob(source, "nobody"), std::nullopt);
    EXPECT_EQ(designs::fetchDesignBlob({source.url, "guessed"}, "d"), std::nullopt);

    // In a worker the stores of its own are not read: a refused request gives nothing.
    designs::setDataSource(designs::DataSource{source.url, "guessed"});
    EXPECT_EQ(content.getDesignBlob("d"), std::nullopt);
    designs::setDataSource(source);
    EXPECT_EQ(content.getDesignBlob("d"), R"({"a": 1})");
    // Must be cleared before the test ends: the setting is not part of the fixture's reader, and
    // later reads in this process would go to a server that is gone.
    designs::setDataSource(std::nullopt);
    EXPECT_EQ(content.getDesignBlobInternal("d").content, R"({"a": 1})");
}

} // namespace
