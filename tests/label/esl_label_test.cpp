// The shelf-label job label from design and data to the finished PDF: one label per bound tag
// or per address, the tag's values in the record, and the station map with the job metadata
// in the document keywords, read back by pdfinfo, base64 and zlib-flate.

#include "base/format.h"
#include "base/json.h"
#include "data/job_readers.h"
#include "font/font_catalogue.h"
#include "label/canvas/value_source.h"
#include "label/description/esl_label.h"
#include "label/description/shelf_records.h"
#include "label/engine_fixture.h"
#include "label/fake_shelf.h"
#include "records/design.h"
#include "records/groups.h"
#include "records/shelf_labels.h"
#include "records/store_shelf_records.h"
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/decoders.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;

/// A label of 100 x 100 points on a page of its own, targets read from the column "addr",
/// showing the label number, the colours and the width the record holds for it.
std::string design(const std::string& indirect)
{
    // A field whose text comes from the record under the name `path`. The CSV files here have the
    // column "addr" alone, so the names with "$" can only be filled by the label itself.
    const auto text = [](const std::string& path, int top) {
        return base::format(R"({{"type": "field", "position": {{"top": {}, "left": 5, "width": 90,
            "height": 20}}, "form": {{"font": "Helvetica", "data": {{"type": "dynamic",
            "xPath": "{}"}}}}}})",
                            top, path);
    };
    // `indirect` goes in as it stands, which lets a test try spellings other than "YES". The three
    // fields start at 5, 35 and 65 with a height of 20, so they do not overlap and read back as
    // three lines in that order.
    return R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv",
        "label_page_width": "100", "label_page_height": "100", "label_reference_type": "ESL",
        "label_indirect_reference": ")" +
           indirect +
           R"(", "label_job_header": "SEP", "label_item_header": "SEP", "label_page_header": "SEP",
        "label_reference": {"type": "dynamic", "xPath": "addr"}}}, )" +
           text("$labelNo", 5) + ", " + text("$colors", 35) + ", " + text("$xSize", 65) + "]";
}

using testing::FakeShelf;

/// One production of the design, fed a CSV file by its reader.
struct Job {
    // Without `records` the job reads its own `shelf`, which a test fills before run(). A
    // `records` passed in stays the caller's and has to outlive the job.
    explicit Job(const std::string& indirect, ShelfRecords* records = nullptr)
        : label(catalogue, engine.services, records ? records : &shelf)
    {
        // Named by the design as every separator, and never drawn: its text would show.
        engine.designs.stored["SEP"] =
            R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "100",
            "label_page_height": "100"}}, {"type": "field", "position": {"top": 5, "left": 5,
            "width": 90, "height": 20}, "form": {"font": "Helvetica", "data": {"type": "static",
            "value": "SEPARATOR"}}}])";
        // The user whose tags and groups are looked up; the fake's entries have to be filed under
        // this id, or under a group of it, to be found.
        label.userId = "u1";
        label.loadCode(design(indirect));
    }

    // Needs the design loaded, since the reader's kind and the record path both come from the
    // label. The reader drives the work: parse() calls back into the label, which reads its values
    // through `source`. Path and callback therefore have to be set before parse(), and the PDF is
    // fetched once the reader is done.
    std::string run(const std::string& csv)
    {
        auto reader = data::makeJobParser(label.dataParser);
        ReaderSource source(*reader, {});
        reader->setLabelPath(label.labelPath());
        reader->setCreateLabel([&](data::JobParser&) { label.parse(source); });
        reader->parse(csv);
        return label.getpdfdata();
    }

    testing::LabelEngine engine;
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    FakeShelf shelf;
    // Has to stay the last member: members are built in the order of declaration, so the engine,
    // catalogue and shelf exist when the label is handed them, and the label is destroyed before
    // they are.
    EslLabel label;
};

/// The keywords of the finished PDF as pdfinfo shows them, decoded from Base64 and inflated
/// by the command-line tools.
std::string keywordsOf(const std::string& pdf)
{
    const testing::PdfFile file(pdf);
    const testing::Decoded info = testing::runProgram({"pdfinfo", file.path()});
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(info.status, 0) << info.output;
    const std::string key = "Keywords:";
    const std::size_t at = info.output.find(key);
    // A PDF without keywords gives an empty string, which then fails the caller's comparison.
    if (at == std::string::npos)
        return "";
    // Skips the spaces pdfinfo puts after the key to align its columns; the value runs to the end
    // of that line.
    const std::size_t from = info.output.find_first_not_of(' ', at + key.size());
    const std::string text = info.output.substr(from, info.output.find('\n', from) - from);
    const testing::TempDir dir;
    const std::string saved = dir.write("keywords", text);
    const testing::Decoded inflated =
        testing::runProgram({"sh", "-c", "base64 -d < '" + saved + "' | zlib-flate -uncompress"});
    EXPECT_EQ(inflated.status, 0) << inflated.output;
    return inflated.output;
}

// Owners are asked in the order u1, then g1. The g1 tag is listed first on purpose of the order
// check: A1 still gives b-1 before b-2. The tag of u2, who is no owner here, has the same address
// and must not appear.
TEST(EslLabel, SendsEachRecordToTheTagsOfItsOwners)
{
    Job job("YES");
    job.shelf.memberships["u1"] = {"g1"};
    job.shelf.tags = {
        {"g1", {"A1", "S2", std::nullopt, std::nullopt, std::nullopt, "b-2", "T2"}},
        {"u1", {"A1", "S1", 296, 128, "RGB", "b-1", "T1"}},
        {"u2", {"A1", "S9", 10, 10, "RGB", "b-9", "T9"}},
        {"u1", {"Kä-2", "S1", 200, 96, "GRAY", "b-3", "T3"}},
    };
    job.shelf.owned["u1"] = {{"S1", "client-1", "https://s1.test/token", "https://s1.test/tags"}};
    // S1 belongs to both owners. The station map has one entry per station id and the later
    // owner's replaces the earlier, so the keywords show client-1b, even for the tags u1 holds.
    job.shelf.owned["g1"] = {{"S2", "client-2", "https://s2.test/token", "https://s2.test/tags"},
                             {"S1", "client-1b", "https://s1.test/t2", "https://s1.test/g2"}};

    const std::string pdf = job.run("addr\nA1\n\nA-unbound\nKä-2\n");

    // The user's tag first, then the group's; the empty and the unbound address give none.
    const testing::PdfFile file(pdf);
    // Two labels for A1 and one for Kä-2. The records without a tag use up no number, so Kä-2 is
    // label 3.
    ASSERT_EQ(file.pageCount(), 3);
    EXPECT_EQ(file.text(1), "1\nRGB\n296\n\n\f");
    // Values the tag leaves unset are drawn as "None", while the keywords give null for the sizes
    // and DeviceGray for the colour.
    EXPECT_EQ(file.text(2), "2\nNone\nNone\n\n\f");
    EXPECT_EQ(file.text(3), "3\nGRAY\n200\n\n\f");
    EXPECT_EQ(job.shelf.groupQueries, 1);
    EXPECT_EQ(job.shelf.stationQueries, 2); // once per owner, however many records

    EXPECT_EQ(
        keywordsOf(pdf),
        R"({"stations": {"null": {"clientId": "", "clientSecret": "", "authUrl": "", )"
        R"("refreshToken": "", "labelUrl": ""}, "S1": {"clientId": "client-1b", )"
        R"("clientSecret": "", "authUrl": "https://s1.test/t2", "labelUrl": "https://s1.test/g2", )"
        R"("refreshToken": ""}, "S2": {"clientId": "client-2", "clientSecret": "", )"
        R"("authUrl": "https://s2.test/token", "labelUrl": "https://s2.test/tags", )"
        R"("refreshToken": ""}}, "labels": {"type": "ESL", "labels": {"1": {"address": "A1", )"
        R"("target": "b-1", "station": "S1", "tag": "T1", "maxWidth": 296, "maxHeight": 128, )"
        R"("colorSpace": "DeviceRGB"}, "2": {"address": "A1", "target": "b-2", "station": "S2", )"
        R"("tag": "T2", "maxWidth": null, "maxHeight": null, "colorSpace": "DeviceGray"}, )"
        R"("3": {"address": "K\u00e4-2", "target": "b-3", "station": "S1", "tag": "T3", )"
        R"("maxWidth": 200, "maxHeight": 96, "colorSpace": "DeviceGray"}}}})");
}

TEST(EslLabel, AddressesEachRecordDirectlyWithoutIndirectReference)
{
    // Only the exact "YES" turns on the look-up of tags; lower case and empty text count as direct
    // addressing.
    for (const char* indirect : {"NO", "yes", ""}) {
        SCOPED_TRACE(indirect);
        Job job(indirect);
        // A tag is bound to A1 all the same: were it looked up, page 1 would show RGB and 296.
        job.shelf.tags = {{"u1", {"A1", "S1", 296, 128, "RGB", "b-1", "T1"}}};
        const std::string pdf = job.run("addr\nA1\n\nA2\n");

        const testing::PdfFile file(pdf);
        // The empty address is skipped here too, but A2, bound to nothing, gets its label, as an
        // address needs no tag in this mode.
        ASSERT_EQ(file.pageCount(), 2);
        EXPECT_EQ(file.text(1), "1\nDeviceGray\n232\n\n\f");
        EXPECT_EQ(file.text(2), "2\nDeviceGray\n232\n\n\f");
        // Neither count can be negative, so a sum of 0 means that no groups and no stations were
        // asked for.
        EXPECT_EQ(job.shelf.groupQueries + job.shelf.stationQueries, 0);
        EXPECT_EQ(keywordsOf(pdf), R"({"stations": null, "labels": {"type": "ESL", "labels": )"
                                   R"({"1": {"address": "A1"}, "2": {"address": "A2"}}}})");
    }
}

TEST(EslLabel, AJobWithoutLabelsSaysSoInItsKeywords)
{
    // The shelf is left empty, so neither the empty address nor the unbound one yields a label.
    Job job("YES");
    const std::string pdf = job.run("addr\n\nA-unbound\n");
    // The station map was built for the bound-tag look-up, and holds the empty entry alone.
    EXPECT_EQ(
        keywordsOf(pdf),
        R"({"stations": {"null": {"clientId": "", "clientSecret": "", "authUrl": "", )"
        R"("refreshToken": "", "labelUrl": ""}}, "labels": {"type": "Error", "labels": {}}})");
}

// Runs on the real record store instead of the fake. u1 owns nothing directly: the tag and its
// station belong to g1, so both are reached through the membership alone.
TEST(EslLabel, TheStationsCredentialsNeverReachThePdf)
{
    testing::StoreFixture store;
    records::createTables(store.db);
    records::GroupMember member = records::GroupMember::make("g1", "u1", "u1");
    store::put(store.db, member);
    records::Binding binding = records::Binding::make("T1", "A1", "g1");
    binding.baseStation = "S1";
    store::put(store.db, binding);
    records::Station station;
    station.id = station.key_name = "S1";
    station.clientId = "client-1";
    station.clientSecret = "secret-of-s1";
    station.refreshToken = "refresh-of-s1";
    station.authUrl = "https://s1.test/token";
    station.labelUrl = "https://s1.test/tags";
    station.owner = "g1";
    store::put(store.db, station);
    // Declared before the job, which keeps using it until the job is gone.
    records::StoreShelfRecords shelf(store.db);

    Job job("YES", &shelf);
    const std::string pdf = job.run("addr\nA1\n");
    const std::string keywords = keywordsOf(pdf);
    EXPECT_EQ(testing::PdfFile(pdf).pageCount(), 1);
    // The station must be listed with its client id and addresses, so that the blank secret and
    // token are not merely the result of a station that was not found.
    EXPECT_NE(
        keywords.find(R"("S1": {"clientId": "client-1", "clientSecret": "", )"
                      R"("authUrl": "https://s1.test/token", "labelUrl": "https://s1.test/tags", )"
                      R"("refreshToken": ""})"),
        std::string::npos)
        << keywords;
    EXPECT_NE(keywords.find(R"("target": ")" + *binding.id + R"(", "station": "S1", "tag": "T1")"),
              std::string::npos)
        << keywords;
    // Both forms are searched because the keywords lie in the PDF deflated and in Base64, where a
    // search of the raw bytes would not find the text.
    for (const char* secret : {"secret-of-s1", "refresh-of-s1"}) {
        EXPECT_EQ(keywords.find(secret), std::string::npos);
        EXPECT_EQ(pdf.find(secret), std::string::npos);
    }
}

} // namespace
} // namespace dravo::label
