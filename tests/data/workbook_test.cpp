/*
 * Checks the layer below the job readers: how cells become text, which number formats mean a date,
 * and how whole workbook files are loaded or refused. XlsUtil finds the format from the bytes and
 * holds the loaded workbook, while ODS goes through the free function readOds. The file tests take
 * a valid converted workbook first and then damage it or tighten the memory bound, so that a
 * refusal can be put down to that change.
 */
#include "base/error.h"
#include "data/ods_reader.h"
#include "data/read_csv_job.h"
#include "data/read_json_job.h"
#include "data/read_xml_job.h"
#include "data/workbook.h"
#include "data/xls_util.h"
#include "workbooks.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace dravo;
using data::Cell;

TEST(Workbook, CellTexts)
{
    // A date cell keeps its day count in the same number field as a plain number; only the kind
    // decides how it is printed.
    auto number = [](double v, Cell::Kind kind = Cell::Kind::Number) {
        Cell c;
        c.kind = kind;
        c.number = v;
        return c;
    };
    // In a date the whole part counts days and the fraction is the time: 44230 is 2021-02-03, and
    // 0.586805555555 of 86,400 seconds is 50,700, or 14:05:00. A value below 1 has no day and
    // prints the time alone. 44230.99999999 is under a millisecond short of midnight, so rounding
    // has to move the day as well.
    const std::pair<Cell, const char*> cases[] = {
        {number(42), "42"},
        {number(42.5), "42.5"},
        {number(0.00001), "1e-05"},
        {number(-0.0), "0"},
        {number(-12), "-12"},
        {number(1e20), "100000000000000000000"},
        {number(0.1 + 0.2), "0.30000000000000004"},
        {number(44230.586805555555, Cell::Kind::Date), "2021-02-03 14:05:00"},
        {number(44230.99999999, Cell::Kind::Date), "2021-02-04 00:00:00"}, // rounds and carries
        {number(0.5451388888888889, Cell::Kind::Date), "13:05:00"},
        {number(1, Cell::Kind::Date), "1900-01-01 00:00:00"},
        {number(59, Cell::Kind::Date), "1900-02-28 00:00:00"},
        {number(60, Cell::Kind::Date), ""}, // the 29th of February 1900 that never was
        {number(61, Cell::Kind::Date), "1900-03-01 00:00:00"},
        {number(-1, Cell::Kind::Date), ""},
        {number(std::nan(""), Cell::Kind::Number), ""},
        {Cell{Cell::Kind::Boolean, true}, "True"},
        {Cell{Cell::Kind::Boolean, false}, "False"},
        {Cell{Cell::Kind::Error, false, 0, "#DIV/0!"}, "ERROR"},
        {Cell{}, ""},
    };
    for (const auto& [cell, text] : cases)
        EXPECT_EQ(data::cellText(cell, false), text) << text;
    // The 1904 system starts four years and a day later.
    EXPECT_EQ(data::cellText(number(44230.586805555555, Cell::Kind::Date), true),
              "2025-02-04 14:05:00");
}

TEST(Workbook, DateFormats)
{
    // All of these are dates but "General;yyyy", where the date letters stand only in the second
    // section.
    for (const char* code : {"yyyy-mm-dd", "d/m/y", "hh:mm", "[h]:mm:ss", "[$-409]mmm d",
                             "dd\" \"mmm", "General;yyyy"})
        EXPECT_EQ(data::isDateFormat(code), std::string_view(code) != "General;yyyy") << code;
    // Date letters do not count inside quotes or a bracketed colour, nor right after a backslash
    // or an underscore: the d of "days", of [Red] and of \d, and the m of _m.
    for (const char* code : {"General", "0.00", "#,##0 \"days\"", "[Red]0.0", "0\\d", "0_m"})
        EXPECT_FALSE(data::isDateFormat(code)) << code;
    // Built-in format numbers, mostly at the edges of the date ranges: 14 and 22 are dates but 13
    // and 23 are not, 45 and 47 but not 44 and 48, 58 but not 59.
    for (int i : {14, 22, 45, 47, 27, 58})
        EXPECT_TRUE(data::isDateFormat(i)) << i;
    for (int i : {0, 1, 13, 23, 44, 48, 59})
        EXPECT_FALSE(data::isDateFormat(i)) << i;
}

TEST(Workbook, KindIsToldByTheBytes)
{
    // One object serves all the loads below, so a successful load must replace the earlier
    // workbook and its extension.
    data::XlsUtil util;
    util.loadWorkbook(data::test::workbook("orders", ".xlsx"));
    EXPECT_EQ(util.extension(), ".xlsx");
    const data::Sheet& orders = util.wb().sheets.at(0);
    EXPECT_EQ(util.getCell(orders, 3, 5), "ERROR");
    // A position outside the sheet reads as empty text and does not throw.
    EXPECT_EQ(util.getCell(orders, 99, 99), "");
    util.loadWorkbook(data::test::workbook("orders", ".xls"));
    EXPECT_EQ(util.extension(), ".xls");
    EXPECT_EQ(util.getCell(util.wb().sheets.at(0), 3, 5), "ERROR");
    EXPECT_EQ(util.wb().sheets.at(0).columnCount(), 6u);
    // The heading and three data rows, including the one without a first cell that the job reader
    // leaves out.
    EXPECT_EQ(util.wb().sheets.at(0).rowCount(), 4u);
    // The expected objects leave out the first column: the Orders rows have no Article, and the
    // Totals row is empty although its Sum is -12.
    EXPECT_EQ(base::toJson(util.xl2json(), {.ensureAscii = false}),
              R"({"Orders": [{"": "", "Qty": "3", "When": "2021-02-03 14:05:00", "Ok": "True", )"
              R"("Twice": "6"}, {"": "", "Qty": "2.5", "When": "13:05:00", "Ok": "False", )"
              R"("Twice": "x007"}, {"": "", "Qty": "100000000000000000000", "When": "", )"
              R"("Ok": "", "Twice": "ERROR"}], "Totals": [{}]})");
    // A failed load keeps the workbook that was there.
    EXPECT_THROW(util.loadWorkbook(data::test::workbook("orders", ".ods")), base::ValueError);
    EXPECT_THROW(util.loadWorkbook("a,b\n1,2\n"), base::ValueError);
    // Written as try and catch because the message is checked too: it has to tell the user which
    // Excel version is needed.
    try {
        util.loadWorkbook(data::test::convertWithGnumeric("tests/data/workbooks/orders.gnumeric",
                                                          ".xls", "Gnumeric_Excel:excel_biff7"));
        ADD_FAILURE() << "an Excel 5 workbook was read";
    } catch (const base::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("Excel 97"), std::string::npos) << e.what();
    }
    // Three loads have failed by now, and the .xls workbook with its two sheets is still in place.
    EXPECT_EQ(util.extension(), ".xls");
    EXPECT_EQ(util.wb().sheets.size(), 2u);
}

namespace {

/// Reads `bytes` in the format of `extension`, as the job readers would.
void readAs(const std::string& extension, std::string_view bytes)
{
    if (extension == ".ods") {
        data::readOds(bytes);
        return;
    }
    data::XlsUtil util;
    util.loadWorkbook(bytes);
}

} // namespace

TEST(Workbook, CutOrScrambledFilesFail)
{
    for (const std::string ext : {".xls", ".xlsx", ".ods"}) {
        const std::string whole = data::test::workbook("orders", ext);
        // The undamaged file has to read, or the failures expected below would prove nothing.
        ASSERT_NO_THROW(readAs(ext, whole));
        for (std::size_t tenth = 1; tenth < 10; ++tenth)
            EXPECT_THROW(readAs(ext, std::string_view(whole).substr(0, whole.size() * tenth / 10)),
                         base::Error)
                << ext << " cut at " << tenth << "/10";
        // XOR with a nonzero value changes every byte it touches, here each seventh one. Starting
        // at 0 spoils the opening bytes; the later starts leave them intact, so the damage must be
        // noticed further into the file.
        for (std::size_t start : {std::size_t(0), whole.size() / 3, whole.size() / 2}) {
            std::string scrambled = whole;
            for (std::size_t i = start; i < scrambled.size(); i += 7)
                scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
            EXPECT_THROW(readAs(ext, scrambled), base::Error) << ext << " scrambled from " << start;
        }
    }
}

TEST(Workbook, BothReadersStopAtTheBoundOfWhatTheyHold)
{
    for (const std::string ext : {".xls", ".xlsx"}) {
        const std::string file = data::test::workbook("orders", ext);
        data::XlsUtil util;
        util.loadWorkbook(file);
        // The size held after a free load serves as the exact bound: one byte less must fail and
        // the same size must pass, so the bound is inclusive. If held were 0, held - 1 would wrap
        // round to the largest size and bound nothing.
        const std::size_t held = util.heldBytes();
        EXPECT_GT(held, 0u) << ext;
        EXPECT_THROW(util.loadWorkbook(file, held - 1), data::HeldBoundError) << ext;
        EXPECT_NO_THROW(util.loadWorkbook(file, held)) << ext;
    }
}

TEST(Workbook, SheetsHoldOnlyTheCellsThatAreThere)
{
    data::Sheet sheet("S");
    Cell one{Cell::Kind::Number, false, 1, ""};
    // Stored as a full grid, these rows would take 100,000 times 16,384 cells, over 1.6 billion.
    for (std::size_t r = 0; r < 100'000; ++r) // a far column in every row costs one cell a row
        sheet.set(r, 16383, one);
    // Row 0 already has a cell at column 16383, so this one arrives out of column order. The
    // second write to the same place must replace the first.
    sheet.set(0, 2, Cell{Cell::Kind::Text, false, 0, "left"});
    sheet.set(0, 2, Cell{Cell::Kind::Text, false, 0, "again"});
    sheet.set(5, 7, Cell{});
    EXPECT_EQ(sheet.rowCount(), 100'000u);
    EXPECT_EQ(sheet.columnCount(), 16384u);
    EXPECT_EQ(data::cellText(sheet.cell(0, 2), false), "again");
    EXPECT_EQ(data::cellText(sheet.cell(99'999, 16383), false), "1");
    EXPECT_EQ(sheet.cell(5, 7).kind, Cell::Kind::Empty);
    EXPECT_THROW(sheet.set(1 << 20, 0, one), base::RangeError);
    // Indexes are zero-based: column 16383 was accepted above, and 16384 is the first one refused.
    EXPECT_THROW(sheet.set(0, 1 << 14, one), base::RangeError);
}
