#include "base/error.h"
#include "data/spreadsheet_grid.h"
#include "data/xls_util.h"
#include "data/xls_writer.h"

#include <gtest/gtest.h>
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
    std::vector<std::vector<std::string>> out(s.rowCount());
    for (std::size_t r = 0; r < s.rowCount(); ++r)
        for (std::size_t c = 0; c < s.columnCount(); ++c)
            out[r].push_back(util.getCell(s, r, c));
    return out;
}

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
    EXPECT_EQ(grid["data"], data) << base::toJson(grid["data"]);
}

TEST(SpreadsheetGrid, GeneratedKeysStayApartFromFirstCells)
{
    base::Json grid = SpreadsheetGrid::fromWorkbook(
        book({{"S", {{"Key", "V"}, {"row 3", 1}, {"", 2}, {"row 3", 3}}}}), "d");
    std::vector<std::string> keys;
    for (const base::Json& row : grid["data"].items())
        keys.push_back(row.at("id").text());
    EXPECT_EQ(keys, (std::vector<std::string>{"row 3", "row 3'", "row 4"}));
}

TEST(SpreadsheetGrid, EmptyAndHeaderOnlySheets)
{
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
    rows[0].resize(256, "");
    rows[0].back() = "far";
    EXPECT_THROW(SpreadsheetGrid::fromWorkbook(book({{"S", rows}}), "d"), base::ValueError);
    rows.resize(7000);
    EXPECT_EQ(SpreadsheetGrid::fromWorkbook(book({{"S", rows}}), "d").at("data").items().size(),
              6999u);
}

TEST(SpreadsheetGrid, ASavedGridKeepsHeadersRowsAndFurtherSheets)
{
    const data::XlsUtil original = book({
        {"Orders", kOrders},
        {"Prices", {{"Item", "Net", "Ok"}, {"007", 2.5, false}, {"", "", ""}, {"z", 1e20, true}}},
    });
    base::Json update = SpreadsheetGrid::fromWorkbook(original, "d1");
    update["data"][0]["Price"] = "30";
    update["data"][1]["Price #5"] = 7; // a number as the editor may send it
    update.members().erase("record");

    data::XlsUtil saved;
    saved.loadWorkbook(SpreadsheetGrid::toWorkbook(update, &original));
    ASSERT_EQ(saved.wb().sheets.size(), 2u);
    EXPECT_EQ(saved.wb().sheets[0].name(), "Orders");
    const std::vector<std::vector<std::string>> first = {
        {"Article", "Price", "id", "3", "Price", "name"},
        {"A1", "30", "x1", "n", "4", "True"},
        {"", "5", "x2", "", "7", ""},
        {"A1", "6", "x3", "", "", ""},
        {"0", "", "", "", "", "last"},
    };
    EXPECT_EQ(texts(saved, 0), first);
    EXPECT_EQ(saved.wb().sheets[0].cell(2, 4).kind, data::Cell::Kind::Number);
    EXPECT_EQ(texts(saved, 1), texts(original, 1));
    EXPECT_EQ(saved.wb().sheets[1].cell(1, 0).kind, data::Cell::Kind::Text); // "007" stays text
    EXPECT_EQ(saved.wb().sheets[1].cell(3, 2).kind, data::Cell::Kind::Boolean);
}

TEST(SpreadsheetGrid, RefusesUpdatesItCannotStoreWhole)
{
    const base::Json good = base::parseJson(R"({"id": "d", "sheetName": "S",
        "columns": [{"field": "a"}, {"field": "b"}], "data": [{"a": "1", "b": null}]})");
    EXPECT_NO_THROW(SpreadsheetGrid::toWorkbook(good, nullptr));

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
            ADD_FAILURE() << text << " was taken";
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << text << ": " << e.what();
        }
    }

    // The grid's sheet may not take the name of a sheet that the save carries over.
    const data::XlsUtil two = book({{"S", {{"a"}}}, {"Rest", {{"r"}}}});
    base::Json clash = good;
    clash["sheetName"] = "rest";
    EXPECT_THROW(SpreadsheetGrid::toWorkbook(clash, &two), base::ValueError);
}
