/*
 * Checks the conversion between xls workbooks and the JSON grid of an editor, in both directions.
 * Input workbooks are built by book, which writes cells with XlsWriter and reads them back with
 * XlsUtil, so fromWorkbook sees what a loaded file would give. Saving has two routes, toWorkbook
 * for parsed JSON and toWorkbookFromText for raw text, and the later tests hold them to the same
 * bytes and the same error messages. Only the first sheet passes through the grid; further sheets
 * are carried over from the previous workbook given to the save.
 */
#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"
#include "data/spreadsheet_grid.h"
#include "data/xls_util.h"
#include "data/xls_writer.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace dravo;
using data::SpreadsheetGrid;

namespace {

using Rows = std::vector<std::vector<base::Json>>;

/// An xls workbook of one sheet a pair, written by our writer and opened by our reader.
data::XlsUtil book(const std::vector<std::pair<std::string, Rows>>& sheets)
{
    data::XlsWriter writer;
    for (const auto& [name, rows] : sheets) {
        writer.addSheet(name);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                writer.write(r, c, rows[r][c]);
    }
    data::XlsUtil util;
    util.loadWorkbook(writer.save());
    return util;
}

std::vector<std::vector<std::string>> texts(const data::XlsUtil& util, std::size_t sheet)
{
    const data::Sheet& s = util.wb().sheets.at(sheet);
    // Rows are sized by the sheet's own counts, so a short row is padded with empty texts up to
    // the widest one. Expected tables must be written at full width.
    std::vector<std::vector<std::string>> out(s.rowCount());
    for (std::size_t r = 0; r < s.rowCount(); ++r)
        for (std::size_t c = 0; c < s.columnCount(); ++c)
            out[r].push_back(util.getCell(s, r, c));
    return out;
}

// Each oddity here is needed by a test: "Price" twice, an empty header, the headers "id" and
// "name" that the grid uses for its own members, a blank row, an empty and a repeated first cell,
// and "0" as a first cell that must not pass for empty.
const Rows kOrders = {
    {"Article", "Price", "id", "", "Price", "name"},
    {"A1", 3, "x1", "n", 4, true},
    {"", "", "", "", "", ""},
    {"", 5, "x2", "", "", ""},
    {"A1", 6, "x3", "", "", ""},
    {"0", "", "", "", "", "last"},
};

} // namespace

TEST(SpreadsheetGrid, ShowsEveryRowWithAValueUnderDistinctFields)
{
    base::Json grid = SpreadsheetGrid::fromWorkbook(book({{"Orders", kOrders}}), "d1");
    EXPECT_EQ(grid["id"].text(), "d1");
    EXPECT_EQ(grid["sheetName"].text(), "Orders");

    // A field must be unique and must not be "id", which every row uses for its key. The second
    // "Price" and the "id" column therefore get their column number counted from 1, "Price #5" and
    // "id #3", and keep the real title in "header". The empty title becomes its index counted from
    // 0, "3". Columns titled "id" and "name" lack the extra empty member named after the title, as
    // it would overwrite the column's own.
    const base::Json columns = base::parseJson(R"([
      {"id": "Article", "name": "Article", "field": "Article", "sortable": true, "Article": ""},
      {"id": "Price", "name": "Price", "field": "Price", "sortable": true, "Price": ""},
      {"id": "id #3", "name": "id", "field": "id #3", "sortable": true, "header": "id"},
      {"id": "3", "name": "3", "field": "3", "sortable": true, "3": ""},
      {"id": "Price #5", "name": "Price", "field": "Price #5", "sortable": true,
       "header": "Price", "Price": ""},
      {"id": "name", "name": "name", "field": "name", "sortable": true}])");
    EXPECT_EQ(grid["columns"], columns) << base::toJson(grid["columns"]);
    EXPECT_EQ(grid["record"][3], base::parseJson(R"({"id": "3", "name": "3", "value": "3"})"));

    // The blank row goes; an empty or repeated first cell gets a key of its own; "0" is a key.
    const base::Json data = base::parseJson(R"([
      {"id": "A1", "Article": "A1", "Price": "3", "id #3": "x1", "3": "n", "Price #5": "4",
       "name": "True"},
      {"id": "row 4", "Article": "", "Price": "5", "id #3": "x2", "3": "", "Price #5": "",
       "name": ""},
      {"id": "row 5", "Article": "A1", "Price": "6", "id #3": "x3", "3": "", "Price #5": "",
       "name": ""},
      {"id": "0", "Article": "0", "Price": "", "id #3": "", "3": "", "Price #5": "",
       "name": "last"}])");
    // The number in "row 4" is the row's place in the sheet, with the header as row 1 and the
    // dropped blank row counted.
    EXPECT_EQ(grid["data"], data) << base::toJson(grid["data"]);
}

TEST(SpreadsheetGrid, GeneratedKeysStayApartFromFirstCells)
{
    // The empty cell in sheet row 3 would get the key "row 3", but the first data row already
    // holds that text, so an apostrophe is added. The repeated "row 3" in sheet row 4 then becomes
    // "row 4".
    base::Json grid = SpreadsheetGrid::fromWorkbook(
        book({{"S", {{"Key", "V"}, {"row 3", 1}, {"", 2}, {"row 3", 3}}}}), "d");
    std::vector<std::string> keys;
    for (const base::Json& row : grid["data"].items())
        keys.push_back(row.at("id").text());
    EXPECT_EQ(keys, (std::vector<std::string>{"row 3", "row 3'", "row 4"}));
}

TEST(SpreadsheetGrid, EmptyAndHeaderOnlySheets)
{
    // The writer is used directly because this sheet has no cell at all, not even a header row.
    data::XlsWriter writer;
    writer.addSheet("Empty");
    data::XlsUtil empty;
    empty.loadWorkbook(writer.save());
    base::Json none = SpreadsheetGrid::fromWorkbook(empty, "e");
    EXPECT_EQ(none["columns"].size(), 0u);
    EXPECT_EQ(none["data"].size(), 0u);
    EXPECT_EQ(none["record"].size(), 0u);

    base::Json header = SpreadsheetGrid::fromWorkbook(book({{"H", {{"a", "b"}}}}), "h");
    EXPECT_EQ(header["columns"].size(), 2u);
    EXPECT_EQ(header["record"].size(), 2u);
    EXPECT_EQ(header["data"].size(), 0u);
}

TEST(SpreadsheetGrid, ASheetOfFewFarCellsIsRefusedNotBlownUp)
{
    // Some 8,000 cells that span 2 million: every row object would hold 256 members.
    Rows rows(8000, Rows::value_type{"k"});
    // One value in column 256 of the header makes the whole sheet 256 wide. That gives 8000 × 256
    // = 2,048,000 cells, which is refused, and 7000 × 256 = 1,792,000 after the resize, which is
    // taken. The header is not a data row, hence 6999.
    rows[0].resize(256, "");
    rows[0].back() = "far";
    EXPECT_THROW(SpreadsheetGrid::fromWorkbook(book({{"S", rows}}), "d"), base::ValueError);
    rows.resize(7000);
    EXPECT_EQ(SpreadsheetGrid::fromWorkbook(book({{"S", rows}}), "d").at("data").items().size(),
              6999u);
}

TEST(SpreadsheetGrid, ASavedGridKeepsHeadersRowsAndFurtherSheets)
{
    // The second sheet holds values that a careless copy would change: "007" as text, a blank row,
    // a large number and booleans.
    const data::XlsUtil original = book({
        {"Orders", kOrders},
        {"Prices", {{"Item", "Net", "Ok"}, {"007", 2.5, false}, {"", "", ""}, {"z", 1e20, true}}},
    });
    base::Json update = SpreadsheetGrid::fromWorkbook(original, "d1");
    update["data"][0]["Price"] = "30";
    update["data"][1]["Price #5"] = 7; // a number as the editor may send it
    // The save must work without "record"; it needs the sheet name, the columns and the data.
    update.members().erase("record");

    data::XlsUtil saved;
    saved.loadWorkbook(SpreadsheetGrid::toWorkbook(update, &original));
    ASSERT_EQ(saved.wb().sheets.size(), 2u);
    EXPECT_EQ(saved.wb().sheets[0].name(), "Orders");
    // The real titles "id" and "Price" come back from "header", while the empty title is now the
    // text "3". The blank row does not return, since the grid had already dropped it. The two
    // edits show up as "30" and "7".
    const std::vector<std::vector<std::string>> first = {
        {"Article", "Price", "id", "3", "Price", "name"},
        {"A1", "30", "x1", "n", "4", "True"},
        {"", "5", "x2", "", "7", ""},
        {"A1", "6", "x3", "", "", ""},
        {"0", "", "", "", "", "last"},
    };
    EXPECT_EQ(texts(saved, 0), first);
    EXPECT_EQ(saved.wb().sheets[0].cell(2, 4).kind, data::Cell::Kind::Number);
    // The further sheet does not pass through the grid, so its blank row survives, unlike the one
    // in the first sheet.
    EXPECT_EQ(texts(saved, 1), texts(original, 1));
    EXPECT_EQ(saved.wb().sheets[1].cell(1, 0).kind, data::Cell::Kind::Text); // "007" stays text
    EXPECT_EQ(saved.wb().sheets[1].cell(3, 2).kind, data::Cell::Kind::Boolean);
}

TEST(SpreadsheetGrid, RefusesUpdatesItCannotStoreWhole)
{
    // A null is a valid value for a cell. A member that is absent is an error, as the case for row
    // 2 below shows.
    const base::Json good = base::parseJson(R"({"id": "d", "sheetName": "S",
        "columns": [{"field": "a"}, {"field": "b"}], "data": [{"a": "1", "b": null}]})");
    EXPECT_NO_THROW(SpreadsheetGrid::toWorkbook(good, nullptr));

    // Each update is paired with a part of the message it must cause. Rows and columns in messages
    // are counted from 1, and the header is not counted as a row.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[]", "no JSON object"},
        {R"({"columns": [], "data": []})", "\"sheetName\""},
        {R"({"sheetName": "S", "columns": {}, "data": []})", "\"columns\""},
        {R"({"sheetName": "S", "columns": [], "data": null})", "\"data\""},
        {R"({"sheetName": "S", "columns": [{"name": "a"}], "data": []})", "column 1"},
        {R"({"sheetName": "S", "columns": [{"field": "a"}, {"field": "b"}],
             "data": [{"a": "1", "b": "2"}, {"a": "3"}]})",
         "row 2 has no value for the column \"b\""},
        {R"({"sheetName": "S", "columns": [{"field": "a"}], "data": ["x"]})", "row 1 is no object"},
        {R"({"sheetName": "S", "columns": [{"field": "a"}], "data": [{"a": [1]}]})",
         "a cell holds"},
        {R"({"sheetName": "a/b", "columns": [], "data": []})", "sheet name"},
    };
    for (const auto& [text, message] : cases) {
        try {
            SpreadsheetGrid::toWorkbook(base::parseJson(text), nullptr);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << text << " was taken";
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << text << ": " << e.what();
        }
    }

    // The grid's sheet may not take the name of a sheet that the save carries over.
    const data::XlsUtil two = book({{"S", {{"a"}}}, {"Rest", {{"r"}}}});
    base::Json clash = good;
    // Names are compared without regard to case, so "rest" collides with "Rest". The name of the
    // first sheet stays free, because the grid replaces that sheet.
    clash["sheetName"] = "rest";
    EXPECT_THROW(SpreadsheetGrid::toWorkbook(clash, &two), base::ValueError);
}

namespace {

/// Updates as the editor and other programs send them, in every shape the reader takes: the
/// members in any order, named twice (the later one counts), rows with members of their own.
/// Each with the SHA-256 of the workbook that it has always made.
struct WrittenUpdate {
    const char* name;
    const char* text;
    bool further; // made on top of a workbook with a further sheet
    // Lowercase hex, compared with the toHex result. It pins every byte of the file, so a change
    // to the writer's output shows up here even if the cells read back the same.
    const char* digest;
};

// The order of the entries matters: the test below picks the second and third by index to look at
// their cells. New cases belong at the end.
const WrittenUpdate kWritten[] = {
    {"the editor's grid",
     R"({"id": "d1", "sheetName": "Orders",
         "columns": [{"id": "Article", "name": "Article", "field": "Article", "sortable": true,
                      "Article": ""},
                     {"id": "id #2", "name": "id", "field": "id #2", "sortable": true,
                      "header": "id"},
                     {"id": "Price", "name": "Price", "field": "Price", "sortable": true}],
         "data": [{"id": "A1", "Article": "A1", "id #2": "x1", "Price": 3},
                  {"id": "row 3", "Article": "", "id #2": "Grüße 😀", "Price": 2.5},
                  {"id": "A1'", "Article": "A1", "id #2": null, "Price": true},
                  {"id": "r", "Article": 123456789012345678901234567890, "id #2": "A1",
                   "Price": 1e20}]})",
     false, "1860060ff1945c2b8fbb077533f4ce702c4d83c3bc671182c0b6bc8c021ca663"},
    {"members in another order",
     R"({"data": [{"b": "2", "x": {"deep": [1, {"a": "no"}]}, "a": "1"},
                  {"a": false, "b": "", "id": "k"}],
         "columns": [{"field": "a"}, {"header": "B", "field": "b"}],
         "sheetName": "Later", "id": "d2"})",
     false, "2c43f6eadeccb5d1093add8e5aa8789011f83c7635fa59c657d469e1ac930c4a"},
    {"members named twice",
     R"({"id": 1, "data": [1, 2], "sheetName": "First", "columns": [],
         "columns": [{"field": "a", "field": "b", "header": "H", "header": 7}, {"field": "a"}],
         "data": [{"b": [1], "a": "x", "b": "y"}, {"a": {"z": 1}, "b": 2, "a": "w"}],
         "sheetName": "Second", "id": "d3"})",
     false, "1e37ade15cb669cf74aaad67c188406a0cc8d2d89e2b888fd73271e08ac2d48e"},
    {"one field in two columns, further sheets kept",
     R"({"id": "d4", "sheetName": "S", "columns": [{"field": "f"}, {"field": "f"}],
         "data": [{"f": "same"}, {"f": 0}, {"f": "same"}]})",
     true, "5677e4a7307302eccd8984cd9168d41965c0058b43ba5abbe4e4b9657c105f7b"},
    {"nothing but the sheet", R"({"id": "d5", "sheetName": "Empty", "columns": [], "data": []})",
     true, "d96462f0afc5da7231995505b353f6d0eb01598af174048a093cb92ffa0df497"},
};

const data::XlsUtil& furtherSheets()
{
    // Built once and kept for the whole run, so callers may hold a pointer to it.
    static const data::XlsUtil book = [] {
        // The leading :: is needed because the static variable being initialised is also named
        // book and hides the function. "Old" takes the place of the first sheet, the one an update
        // replaces; "Prices" and "More" are to be carried over.
        return ::book({{"Old", {{"gone"}}},
                       {"Prices", {{"Item", "Net"}, {"007", 2.5}, {"", ""}, {"z", true}}},
                       {"More", {{1, "", "x"}}}});
    }();
    return book;
}

} // namespace

TEST(SpreadsheetGrid, AnUpdateWalkedAsTextWritesTheWorkbookThatItWroteReadWhole)
{
    for (const WrittenUpdate& update : kWritten) {
        const data::XlsUtil* previous = update.further ? &furtherSheets() : nullptr;
        const std::string walked = SpreadsheetGrid::toWorkbookFromText(update.text, previous);
        EXPECT_EQ(base::toHex(base::sha256(walked)), update.digest) << update.name;
        // The digest alone would not tell which route changed, and this comparison alone would
        // miss a change that both routes share.
        EXPECT_EQ(walked, SpreadsheetGrid::toWorkbook(base::parseJson(update.text), previous))
            << update.name;
    }
    // What the reader makes of them, for the cases whose members are in another order or
    // named twice.
    data::XlsUtil later;
    later.loadWorkbook(SpreadsheetGrid::toWorkbookFromText(kWritten[1].text, nullptr));
    EXPECT_EQ(later.wb().sheets.at(0).name(), "Later");
    // Cells follow the order of "columns", not that of the members in a row, although "data" comes
    // first in this text. The member "x" matches no column and is ignored.
    EXPECT_EQ(texts(later, 0),
              (std::vector<std::vector<std::string>>{{"a", "B"}, {"1", "2"}, {"False", ""}}));
    data::XlsUtil twice;
    twice.loadWorkbook(SpreadsheetGrid::toWorkbookFromText(kWritten[2].text, nullptr));
    EXPECT_EQ(twice.wb().sheets.at(0).name(), "Second");
    // Within each object the later member wins. The first column ends as field "b", and its later
    // "header" is the number 7, not a text, so the title falls back to the field. In the data, the
    // array first given for "b" and the object first given for "a" cause no error, because a valid
    // value follows each.
    EXPECT_EQ(texts(twice, 0),
              (std::vector<std::vector<std::string>>{{"b", "a"}, {"y", "x"}, {"2", "w"}}));
}

TEST(SpreadsheetGrid, AnUpdateWalkedAsTextIsRefusedInTheWordsOfOneReadWhole)
{
    std::string wide = R"({"sheetName": "S", "columns": [)";
    // Columns c0 to c256 make 257, one more than a sheet can hold.
    for (int c = 0; c < 257; ++c)
        wide += (c ? R"(, {"field": "c)" : R"({"field": "c)") + std::to_string(c) + "\"}";
    // Swaps the last column for one without a field, so the update is both too wide and
    // incomplete; the missing field must be the one reported. This has to run before the closing
    // text is added below, whose own comma rfind would find instead.
    const std::string lastUnnamed =
        wide.substr(0, wide.rfind(',')) + R"(, {"name": "x"}], "data": []})";
    wide += R"(], "data": []})";
    // With the row already in this text the loop makes kMaxRows data rows, which is one too many
    // because the header takes a row as well.
    std::string tall = R"({"sheetName": "S", "columns": [], "data": [{})";
    for (std::size_t r = 1; r < data::XlsWriter::kMaxRows; ++r)
        tall += ", {}";
    tall += "]}";

    struct Refused {
        std::string text;
        std::string message;
    };
    // Several cases put "data" before "columns", or give a member twice, so a fault may be met in
    // the text before it is known to count. The message must still be the one that the parsed
    // document gives.
    const std::vector<Refused> cases = {
        {"[]", "the update is no JSON object"},
        {wide, "an xls sheet holds 65536 rows of 256 columns at most"},
        {lastUnnamed, "column 257 needs the member \"field\" (text)"},
        {tall, "an xls sheet holds 65536 rows at most"},
        {R"({"data": [{"a": "1"}], "columns": [{"field": "a"}, {"field": "b"}], "sheetName": "S"})",
         "row 1 has no value for the column \"b\""},
        {R"({"data": [{"a": "1"}], "sheetName": "S", "columns": [{"field": "a"}],
             "data": [{"a": "1"}, 5]})",
         "row 2 is no object"},
        {R"({"data": [], "columns": [], "sheetName": "a/b"})",
         "a sheet name holds none of : \\ / ? * [ ]"},
        {R"({"data": [{"a": 1}], "columns": [{"field": "a"}], "sheetName": "S",
             "data": [{"a": "1", "a": {}}]})",
         "row 1, column \"a\": a cell holds a text, a number, true, false or null"},
        {R"({"sheetName": "S", "columns": [{"field": "a"}, "x"], "data": []})",
         "column 2 needs the member \"field\" (text)"},
        {R"({"sheetName": "S", "columns": [{"field": "a", "header": ")" + std::string(40000, 'h') +
             R"("}], "data": []})",
         "an xls cell holds 32767 characters at most"},
        {R"({"sheetName": "S", "sheetName": 3, "columns": [], "data": []})",
         "the update needs the member \"sheetName\" (text)"},
        {R"({"sheetName": "S", "columns": [], "data": [], "data": {}})",
         "the update needs the member \"data\" (array)"},
        {R"({"sheetName": "S", "columns": [{"field": "a"}],
             "data": [{"a": 1}, {"b": 1, "a": [], "c": 2}]})",
         "row 2, column \"a\": a cell holds a text, a number, true, false or null"},
    };
    // Turns the outcome into text with the exception's type in front, so that comparing two
    // outcomes checks the type as well as the words. A write that succeeds gives "taken", which
    // matches no expected message.
    const auto refusal = [](const auto& write) -> std::string {
        try {
            write();
        } catch (const base::ValueError& e) {
            return std::string("ValueError: ") + e.what();
        } catch (const base::RangeError& e) {
            return std::string("RangeError: ") + e.what();
        }
        return "taken";
    };
    for (const Refused& refused : cases) {
        const std::string walked =
            refusal([&] { SpreadsheetGrid::toWorkbookFromText(refused.text, nullptr); });
        EXPECT_NE(walked.find(": " + refused.message), std::string::npos)
            << refused.text.substr(0, 120) << ": " << walked;
        // The expected message may be only the start of the real one; here the two routes must
        // agree on the full text.
        EXPECT_EQ(walked, refusal([&] {
                      SpreadsheetGrid::toWorkbook(base::parseJson(refused.text), nullptr);
                  }))
            << refused.text.substr(0, 120);
    }
    // Text that breaks off is a parse error and not a refusal, so it is checked apart from the
    // cases above.
    EXPECT_THROW(SpreadsheetGrid::toWorkbookFromText(R"({"sheetName": "S", )", nullptr),
                 base::ParseError);
}

TEST(SpreadsheetGrid, TheFileAnUpdateNamesIsItsLastId)
{
    // Only a member of the outermost object counts, not the id of a row, a column or a nested
    // object. The last "id" decides even when it is no text: "d3" followed by 4 gives no file,
    // while an array followed by "d5" gives "d5".
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {R"({"id": "d1", "data": []})", "d1"},
        {R"({"data": [{"id": "row"}], "id": "d2"})", "d2"},
        {R"({"id": "d3", "id": 4})", std::nullopt},
        {R"({"id": ["d4"], "id": "d5"})", "d5"},
        {R"({"id": {"id": "inner"}})", std::nullopt},
        {R"({"columns": [{"id": "c"}]})", std::nullopt},
        {R"(["id", "d6"])", std::nullopt},
        {R"("d7")", std::nullopt},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(SpreadsheetGrid::fileOf(text), id) << text;
    // The id is complete before the text breaks off, but it is not returned: the whole text has to
    // be well formed.
    EXPECT_THROW(SpreadsheetGrid::fileOf(R"({"id": "d1", )"), base::ParseError);
}
