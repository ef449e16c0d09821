/*
 * Builds xlsx, ods and xls files by hand and reads them back, so that a test decides about parts,
 * references and repeat counts. Small builders wrap sheet XML into whole archives through zipOf;
 * XlsUtil loads xls and xlsx files, while ods files go through data::readOds or a ReadOdsJob that
 * turns rows into records. Some tests fix how cells become text. Others give small files that
 * claim or share huge contents, and expect a ValueError at a limit in place of long work or much
 * memory.
 */
#include "archive_fixture.h"
#include "base/config.h"
#include "base/error.h"
#include "data/compound_file.h"
#include "data/file_analyzer.h"
#include "data/ods_reader.h"
#include "data/read_ods_job.h"
#include "data/xls_util.h"
#include "records.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::test::Record;
using data::test::zipOf;

namespace {

// Used both as the namespace of r:id and as the start of the relationship types.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

/// An xlsx file whose workbook lists the sheets Second and First, stored in that order as
/// sheet2.xml and sheet1.xml.
std::string handMadeXlsx(const std::string& first, const std::string& second)
{
    // One target is relative to xl and the other absolute from the archive's root, and the
    // workbook's elements carry a prefix; the reader has to cope with these forms. Style 1 means
    // the second xf of cellXfs, with the date format 164. The xf in cellStyleXfs must not be
    // counted, or the indexes would shift by one.
    return zipOf({
        {"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + kRel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<x:workbook xmlns:x=\"urn:main\" xmlns:r=\"" + kRel +
             "\"><x:workbookPr date1904=\"1\"/><x:sheets><x:sheet name=\"Second\" r:id=\"rB\"/>"
             "<x:sheet name=\"First\" r:id=\"rA\"/></x:sheets></x:workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rA\" Type=\"" + kRel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rB\" Type=\"" +
             kRel + "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml",
         "<sst><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>PH</t></rPh>"
         "</si><si><t>a_x000D_b_x_</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"d.m.yy"
                          "\"/></numFmts><cellStyleXfs><xf numFmtId=\"164\"/></cellStyleXfs>"
                          "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"2\"/>"
                          "</cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", first},
        {"xl/worksheets/sheet2.xml", second},
    });
}

/// An xlsx file with the given shared strings and one sheet part, which `names` sheets name.
std::string oneSheetXlsx(const std::string& sharedStrings, const std::string& sheet, int names = 1)
{
    // Each entry points to r1, so sheets are added without adding parts. The archive has neither
    // styles nor root relationships, and a load manages without them.
    std::string sheets;
    for (int i = 0; i < names; ++i)
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"r1\"/>";
    return zipOf({
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"" + kRel + "\"><sheets>" + sheets + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"r1\" Type=\"" + kRel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", sharedStrings},
        {"xl/worksheets/sheet1.xml", sheet},
    });
}

std::string odsOf(const std::string& tables)
{
    // The namespace names are made up, so a reader cannot go by the official ones.
    return zipOf({
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml",
         "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\">"
         "<office:body><office:spreadsheet>" +
             tables + "</office:spreadsheet></office:body></office:document-content>"},
    });
}

// Unlike data::readOds, which gives the sheets as they are, this gives records. A label path such
// as Orders/ picks a sheet, and an empty one reads across the sheets.
std::vector<Record> readOds(const std::string& bytes, std::string labelPath)
{
    data::ReadOdsJob reader;
    reader.setLabelPath(std::move(labelPath));
    return data::test::readAll(reader, bytes);
}

} // namespace

TEST(Xlsx, PartsAreFoundThroughTheirRelationships)
{
    // The stated dimension A1:Z100 is larger than the contents and must not count. The second row
    // and its cells carry no references, so they take the place after the one before. The cell in
    // row 9 has a style but no value.
    const std::string first =
        "<worksheet><dimension ref=\"A1:Z100\"/><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row><c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
        "<c t=\"str\"><f>A1</f><v>formula</v></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v>"
        "</c><c s=\"1\"><v>1</v></c><c s=\"2\"><v>1.50</v></c></row>"
        "<row r=\"9\"><c r=\"Z9\" s=\"1\"/></row></sheetData></worksheet>";
    const std::string second = "<worksheet><sheetData><row r=\"3\"><c r=\"D3\"><v>7</v></c>"
                               "</row></sheetData></worksheet>";
    data::XlsUtil util;
    util.loadWorkbook(handMadeXlsx(first, second));
    const auto& sheets = util.wb().sheets;
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name(), "Second");
    EXPECT_EQ(sheets[0].rowCount(), 3u); // counted from A1
    EXPECT_EQ(sheets[0].columnCount(), 4u);
    const data::Sheet& s = sheets[1];
    EXPECT_EQ(s.rowCount(), 2u); // a cell with formatting only is no content
    EXPECT_EQ(s.columnCount(), 6u);
    // The phonetic text PH is left out of rich. _x000D_ is decoded to a carriage return, while _x_
    // holds no hex digits and stays.
    const std::vector<std::string> header = {"plain", "rich", "a\rb_x_"};
    // The workbook counts days from 1904-01-01 as day 0, so serial 1 is 2 January. The cell with
    // style 2 is a plain number, and 1.50 comes out as 1.5.
    const std::vector<std::string> row = {
        "inline", "formula", "True", "ERROR", "1904-01-02 00:00:00", "1.5"};
    for (std::size_t c = 0; c < header.size(); ++c)
        EXPECT_EQ(util.getCell(s, 0, c), header[c]) << c;
    for (std::size_t c = 0; c < row.size(); ++c)
        EXPECT_EQ(util.getCell(s, 1, c), row[c]) << c;
}

TEST(Xlsx, DamagedPartsFail)
{
    const std::string ok = "<worksheet><sheetData/></worksheet>";
    // In order: a shared string index past the three there are, a reference with its digits first,
    // a value that is no number, row 0, a column one past XFD, and an element left open.
    for (const std::string bad :
         {"<worksheet><sheetData><row><c t=\"s\"><v>9</v></c></row></sheetData></worksheet>",
          "<worksheet><sheetData><row><c r=\"1A\"><v>1</v></c></row></sheetData></worksheet>",
          "<worksheet><sheetData><row><c><v>x</v></c></row></sheetData></worksheet>",
          "<worksheet><sheetData><row r=\"0\"><c><v>1</v></c></row></sheetData></worksheet>",
          "<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>",
          "<worksheet>"}) {
        data::XlsUtil util;
        EXPECT_THROW(util.loadWorkbook(handMadeXlsx(bad, ok)), base::Error) << bad;
    }
    // A few far cells must not make every reader walk a grid of billions.
    std::string wide = "<worksheet><sheetData><row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>"
                       "<row r=\"4000\"><c r=\"A4000\"><v>1</v></c></row></sheetData>"
                       "</worksheet>";
    // Two cells span 16,384 columns by 4,000 rows, some 65.5 million places, and that is refused
    // already.
    data::XlsUtil util;
    EXPECT_THROW(util.loadWorkbook(handMadeXlsx(wide, ok)), base::ValueError);
}

TEST(Ods, RepeatsSpacesAndParagraphs)
{
    // The header row holds Art, a blank, 12 and 0. The next row stands for two equal ones: text:s
    // gives three spaces, the tab and line break become their characters, and a second paragraph
    // starts on a new line, while the annotation's text is dropped. The covered cell holds its
    // place, the date fills two columns, and the 16,000 blank cells after it vanish.
    const std::string bytes = odsOf(
        "<table:table table:name=\"Orders\">"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Art</text:p>"
        "</table:table-cell><table:table-cell/><table:table-cell office:value-type=\"float\" "
        "office:value=\"12\"/><table:table-cell office:value-type=\"float\" office:value=\"0\"/>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell><text:p>a<text:s "
        "text:c=\"3\"/>b<text:tab/>c</text:p><office:annotation><text:p>note</text:p>"
        "</office:annotation><text:p>d<text:line-break/>e</text:p></table:table-cell>"
        "<table:covered-table-cell/><table:table-cell table:number-columns-repeated=\"2\" "
        "office:value-type=\"date\" office:date-value=\"2021-02-28T13:05:00\"/>"
        "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"time\" "
        "office:time-value=\"PT13H05M00S\"/><table:table-cell office:value-type=\"boolean\" "
        "office:boolean-value=\"true\"/><table:table-cell office:value-type=\"float\" "
        "office:value=\"2.5\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
        "table:number-columns-repeated=\"1024\"/></table:table-row></table:table>"
        "<table:table table:name=\"Empty\"/>");
    auto sheets = data::readOds(bytes);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].rows.size(), 4u); // trailing repeats of empty rows are left out
    EXPECT_EQ(sheets[0].rows[1].size(), 4u);
    EXPECT_TRUE(sheets[1].rows.empty());

    auto records = readOds(bytes, "Orders/");
    ASSERT_EQ(records.size(), 3u);
    // Column names come from the header row. A blank heading and a heading of 0 both give way to
    // the column's index, hence Orders/1 and Orders/3, while the number 12 is used as text.
    EXPECT_EQ(records[0], (Record{{"Orders/Art", "a   b\tc\nd\ne"},
                                  {"Orders/1", ""},
                                  {"Orders/12", "2021-02-28 13:05:00"},
                                  {"Orders/3", "2021-02-28 13:05:00"}}));
    EXPECT_EQ(records[1], records[0]);
    // The row has three cells; the fourth column is filled with an empty text.
    EXPECT_EQ(records[2], (Record{{"Orders/Art", "13:05:00"},
                                  {"Orders/1", "True"},
                                  {"Orders/12", "2.5"},
                                  {"Orders/3", ""}}));
    EXPECT_TRUE(readOds(bytes, "Empty/").empty());
    // The sheet without rows adds nothing, so reading across both gives the same count.
    auto across = readOds(bytes, "");
    ASSERT_EQ(across.size(), 3u);

    base::Json tree = base::Json::object();
    tree["deviceIntegration"]["integrationFields"] = base::Json::object();
    base::Config config(tree);
    base::Json d = data::FileAnalyzer(config).analyze(bytes);
    EXPECT_EQ(d.at("formatName"), base::Json("ods"));
    EXPECT_EQ(base::toJson(d.at("struct")), R"(["", "Empty/", "Orders/"])");
}

TEST(Ods, BombsAndOtherDocumentsAreRefused)
{
    // One cell repeated over 1,000 columns and a million rows would make a thousand million cells.
    EXPECT_THROW(data::readOds(odsOf("<table:table table:name=\"A\"><table:table-row "
                                     "table:number-rows-repeated=\"1000000\"><table:table-cell "
                                     "table:number-columns-repeated=\"1000\" "
                                     "office:value-type=\"float\" office:value=\"1\"/>"
                                     "</table:table-row></table:table>")),
                 base::ValueError);
    // Two filled cells, but at opposite corners of 16,384 columns by 100,002 rows, about 1.6
    // thousand million places.
    EXPECT_THROW(data::readOds(odsOf("<table:table table:name=\"A\"><table:table-row>"
                                     "<table:table-cell table:number-columns-repeated=\"16383\"/>"
                                     "<table:table-cell office:value-type=\"string\"><text:p>x"
                                     "</text:p></table:table-cell></table:table-row>"
                                     "<table:table-row table:number-rows-repeated=\"100000\">"
                                     "<table:table-cell/></table:table-row><table:table-row>"
                                     "<table:table-cell office:value-type=\"string\"><text:p>y"
                                     "</text:p></table:table-cell></table:table-row>"
                                     "</table:table>")),
                 base::ValueError);
    // The mimetype names a text document, not a spreadsheet.
    EXPECT_THROW(data::readOds(zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                      {"content.xml", "<office:document-content/>"}})),
                 base::ValueError);
    EXPECT_THROW(data::readOds(zipOf({{"mimetype", std::string(1000, 'x')}})), base::ValueError);
}

TEST(Xlsx, SheetsNamingOnePartOfBlanksUnpackToAGibibyteAtMost)
{
    // Some 400 KB of zip: a part of 400 MiB of blanks, named by three sheets. Each sheet parsed it
    // again; a thousand such sheets kept a reader parsing for an hour.
    std::string blanks = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>name</t></is></c>"
                         "</row>";
    // 400 MiB three times is 1,200 MiB, above the limit of 1,024 MiB; two sheets would stay under
    // it at 800.
    blanks.append(std::size_t(400) << 20, ' ');
    blanks += "</sheetData></worksheet>";
    const std::string three = oneSheetXlsx("<sst/>", blanks, 3);
    blanks = {};
    data::XlsUtil util;
    try {
        util.loadWorkbook(three);
        ADD_FAILURE() << "three sheets parsed";
    } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), "xlsx: the workbook's parts unpack to more than 1073741824 bytes "
                               "together");
    }
}

TEST(Xls, SheetsNamingOneSubstreamAreReadAsOftenAsTheStreamHoldsAtMost)
{
    // Some 1.2 MB of xls: one sheet's substream of 256,000 empty records, named by 20,000 sheets.
    // Each sheet walked it again, some five thousand million records for one read.
    auto record = [](std::uint16_t type, std::string data) {
        // A record is its type and its data length, two bytes each with the low byte first, and
        // then the data; an empty record takes 4 bytes.
        std::string out{char(type & 0xff), char(type >> 8), char(data.size() & 0xff),
                        char(data.size() >> 8)};
        return out + data;
    };
    auto bof = [&](std::uint16_t kind) {
        return record(0x0809, std::string{0x00, 0x06, char(kind & 0xff), char(kind >> 8)} +
                                  std::string(12, '\0'));
    };
    const int sheets = 20000;
    // A sheet's entry: 4 bytes of record header, 4 for the offset of its substream, 2 and 2 for
    // the fields filled in below, and 5 for the name Sheet, 17 together.
    const std::size_t boundSheetBytes = 4 + 4 + 2 + 2 + 5;
    // Where the one sheet substream will begin. It has to be known before the entries are written,
    // as they hold it: 20 + 20,000 * 17 + 4 for the closing record without data, 340,024.
    const std::size_t globals = bof(0x0005).size() + sheets * boundSheetBytes + 4;
    std::string stream = bof(0x0005);
    for (int i = 0; i < sheets; ++i) {
        std::string entry(4, '\0');
        for (int b = 0; b < 4; ++b)
            entry[b] = char((globals >> (8 * b)) & 0xff);
        stream += record(0x0085, entry + std::string{0, 0, 5, 0} + "Sheet");
    }
    stream += record(0x000A, "");
    // Stops the test if the computed offset does not match, because the entries would then point
    // to the wrong place.
    ASSERT_EQ(stream.size(), globals);
    stream += bof(0x0010);
    for (int i = 0; i < 256000; ++i)
        stream += record(0x0000, "");
    stream += record(0x000A, "");
    data::XlsUtil util;
    try {
        util.loadWorkbook(data::writeCompoundFile("Workbook", stream));
        ADD_FAILURE() << "every sheet walked";
    } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), "xls: the sheets name one substream many times");
    }
}

TEST(Xlsx, AWorkbookOfMoreSheetsThanAnyHoldsIsRefused)
{
    // 200,000 sheets naming one part of one cell, in a file of a megabyte: one read took some
    // 100 s, each sheet counted against all before it.
    const std::string sheet =
        "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>name</t></is></c></row>"
        "</sheetData></worksheet>";
    data::XlsUtil util;
    // The limit itself still loads; one more sheet is refused.
    util.loadWorkbook(oneSheetXlsx("<sst/>", sheet, 10000));
    EXPECT_EQ(util.wb().sheets.size(), 10000u);
    try {
        util.loadWorkbook(oneSheetXlsx("<sst/>", sheet, 10001));
        ADD_FAILURE() << "10,001 sheets read";
    } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), "the workbook holds more than 10000 sheets");
    }
}

TEST(Xlsx, OneLongSharedStringNamedFromManyCellsIsRefused)
{
    // A few kilobytes of zip that would unpack to hundreds of MiB of cell text.
    auto rows = [](int count) {
        // Rows of one cell, each naming shared string 0, so the text is stored once in the file
        // and repeated by reference.
        std::string sheet = "<worksheet><sheetData>";
        for (int r = 0; r < count; ++r)
            sheet += "<row><c t=\"s\"><v>0</v></c></row>";
        return sheet + "</sheetData></worksheet>";
    };
    // 1 MiB of text, so 300 rows stand for 300 MiB.
    const std::string strings = "<sst><si><t>" + std::string(1 << 20, 'x') + "</t></si></sst>";
    data::XlsUtil util;
    EXPECT_THROW(util.loadWorkbook(oneSheetXlsx(strings, rows(300))), base::ValueError);
    // Sheets that name one part add up: two of 150 MiB are too much together.
    EXPECT_THROW(util.loadWorkbook(oneSheetXlsx(strings, rows(150), 2)), base::ValueError);
    // The long string by itself is accepted; what was refused is its repetition.
    util.loadWorkbook(oneSheetXlsx(strings, rows(1)));
    EXPECT_EQ(util.getCell(util.wb().sheets.at(0), 0, 0).size(), std::size_t(1) << 20);
}

TEST(Workbook, ALoadStopsOnceItHoldsMoreThanItsBound)
{
    // 200 KB of cells, each the one shared string, unpack from a few KB of zip.
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 0; r < 10'000; ++r)
        sheet += "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
    sheet += "</sheetData></worksheet>";
    const std::string strings = "<sst><si><t>cell</t></si></sst>";
    const std::string small = oneSheetXlsx(strings, sheet);
    ASSERT_LT(small.size(), 4'000u);

    data::XlsUtil whole;
    whole.loadWorkbook(small);
    const std::size_t held = whole.heldBytes();
    // The shared text counts its 4 characters once per cell, not once per file, and cells and rows
    // add a fixed cost: 20,000 cells in 10,000 rows.
    EXPECT_EQ(held, 20'000 * (4 + data::kCellHeldBytes) + 10'000 * data::kRowHeldBytes);
    data::XlsUtil bounded;
    // The bound is inclusive: exactly held passes, one byte less does not.
    bounded.loadWorkbook(small, held);
    EXPECT_EQ(bounded.getCell(bounded.wb().sheets.at(0), 9'999, 1), "cell");
    EXPECT_THROW(bounded.loadWorkbook(small, held - 1), data::HeldBoundError);
    EXPECT_THROW(bounded.loadWorkbook(small, 1'000), data::HeldBoundError);
    EXPECT_EQ(bounded.wb().sheets.at(0).rowCount(), 10'000u) << "the workbook before stays";
    // Sheets that name one part hold it each: the bound counts them together.
    EXPECT_THROW(bounded.loadWorkbook(oneSheetXlsx(strings, sheet, 2), held * 3 / 2),
                 data::HeldBoundError);
    bounded.loadWorkbook(oneSheetXlsx(strings, sheet, 2), 2 * held);
    EXPECT_EQ(bounded.heldBytes(), 2 * held);

    // The file's fault, as any workbook past its limits.
    try {
        // The bound's error is caught as a ValueError too, so a caller that handles that type
        // needs nothing more. The message names the sheet being read when the bound was passed.
        bounded.loadWorkbook(small, held / 2);
        ADD_FAILURE() << "no bound";
    } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), ("sheet \"S0\": the workbook holds more than " +
                                std::to_string(held / 2) + " bytes")
                                   .c_str());
    }
}

TEST(Workbook, RowsAboveAFarCellAreHeldToo)
{
    // Two cells, the second at the foot of the sheet: every row above it is held, in each sheet
    // that names the part. Forty such sheets took near a GiB from a file of a few hundred bytes.
    const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row>"
                              "<row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>"
                              "</sheetData></worksheet>";
    const std::string file = oneSheetXlsx("<sst/>", sheet);
    data::XlsUtil util;
    util.loadWorkbook(file);
    // Numbers add no text bytes here, so the two cells leave twice the fixed cost; the rest is
    // 2^20 rows, which is 1,048,576, the row of the second cell.
    EXPECT_EQ(util.heldBytes(),
              2 * data::kCellHeldBytes + (std::size_t(1) << 20) * data::kRowHeldBytes);
    const std::string many = oneSheetXlsx("<sst/>", sheet, 40);
    // Forty sheets share the part in the file but are held separately, so a bound of 32 times the
    // file's size is passed.
    EXPECT_THROW(util.loadWorkbook(many, 32 * many.size()), data::HeldBoundError);
    EXPECT_EQ(util.wb().sheets.size(), 1u) << "the workbook before stays";
}

TEST(Ods, SpacesAndRepeatsMayNotUnpackToGigabytes)
{
    // 65,536 spaces from one short element. Repeated 5,000 times, in one cell, over rows or over
    // columns, they come to 327,680,000 characters.
    const std::string spaces = "<text:s text:c=\"65536\"/>";
    std::string manySpaces;
    for (int i = 0; i < 5000; ++i)
        manySpaces += spaces;
    for (const std::string& table :
         {"<table:table table:name=\"A\"><table:table-row><table:table-cell><text:p>" + manySpaces +
              "</text:p></table:table-cell></table:table-row></table:table>",
          "<table:table table:name=\"A\"><table:table-row table:number-rows-repeated=\"5000\">"
          "<table:table-cell><text:p>" +
              spaces + "</text:p></table:table-cell></table:table-row></table:table>",
          "<table:table table:name=\"A\"><table:table-row><table:table-cell "
          "table:number-columns-repeated=\"5000\"><text:p>" +
              spaces + "</text:p></table:table-cell></table:table-row></table:table>"})
        EXPECT_THROW(data::readOds(odsOf(table)), base::ValueError) << table.substr(0, 120);
}

TEST(Ods, ParagraphsOutsideCellsLeaveTheCellsAlone)
{
    // Shapes anchored to the sheet carry paragraphs of their own before the first row.
    const std::string bytes = odsOf(
        "<table:table table:name=\"A\"><table:shapes><draw:frame><draw:text-box><text:p>shape"
        "</text:p></draw:text-box></draw:frame></table:shapes><table:table-row><table:table-cell "
        "office:value-type=\"string\"><text:p>Art</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>bolt</text:p>"
        "</table:table-cell></table:table-row></table:table>");
    // Were shape to leak into the first cell, the heading and with it the key A/Art would change.
    EXPECT_EQ(readOds(bytes, "A/"), (std::vector<Record>{{{"A/Art", "bolt"}}}));
}
