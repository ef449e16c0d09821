/*
 * Checks XlsWriter by reading its bytes back in two ways: with ssconvert, which shares no code
 * with the writer, and with the project's own XlsUtil. The first catches a mistake that writer and
 * reader might have in common; the second shows cell kinds and later sheets, which the CSV does
 * not. The last test covers the limits on sheet names, positions and text length.
 */
#include "base/error.h"
#include "data/xls_util.h"
#include "data/xls_writer.h"
#include "workbooks.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

/// What gnumeric's ssconvert reads from our bytes, as CSV of the first sheet.
std::string asGnumericSees(const std::string& xls)
{
    // The directory has to stay in scope until the conversion is done, since the input file lies
    // in it.
    dravo::testing::TempDir dir;
    return data::test::convertWithGnumeric(dir.write("written.xls", xls), ".csv");
}

} // namespace

TEST(XlsWriter, AnIndependentProgramReadsWhatIsWritten)
{
    data::XlsWriter w;
    w.addSheet("Daten \u00fc");
    // The values are picked for their edge cases: "007" must stay text, the comma, quotes and line
    // break force CSV quoting, the emoji takes two UTF-16 units, and the null must read back as
    // empty.
    const std::vector<std::vector<base::Json>> rows = {
        {base::Json("Article"), base::Json("Qty"), base::Json("Ok"), base::Json("Note")},
        {base::Json("007"), base::Json(3), base::Json(true), base::Json("a, \"b\"\nc")},
        {base::Json("\u20ac \U0001F600"), base::Json(2.5), base::Json(false), base::Json()},
    };
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            w.write(r, c, rows[r][c]);
    // Writes go to the sheet added last, so this "x" lands in Second and leaves the first cell of
    // the first sheet alone.
    w.addSheet("Second");
    w.write(0, 0, base::Json("x"));
    std::string bytes = w.save();
    EXPECT_EQ(asGnumericSees(bytes), "Article,Qty,Ok,Note\n007,3,TRUE,\"a, \"\"b\"\"\nc\"\n"
                                     "\"\u20ac \U0001F600\",2.5,FALSE,\n");

    data::XlsUtil util;
    util.loadWorkbook(bytes);
    ASSERT_EQ(util.wb().sheets.size(), 2u);
    const data::Sheet& sheet = util.wb().sheets[0];
    EXPECT_EQ(sheet.name(), "Daten \u00fc");
    EXPECT_EQ(util.getCell(sheet, 1, 0), "007");
    EXPECT_EQ(sheet.cell(1, 0).kind, data::Cell::Kind::Text);
    EXPECT_EQ(util.getCell(sheet, 1, 2), "True");
    EXPECT_EQ(util.getCell(sheet, 2, 1), "2.5");
    EXPECT_EQ(util.getCell(sheet, 2, 3), "");
    EXPECT_EQ(util.getCell(util.wb().sheets[1], 0, 0), "x");
}

TEST(XlsWriter, ManyAndLongStringsSpanContinuationRecords)
{
    data::XlsWriter w;
    w.addSheet("S");
    // The last character takes two bytes in UTF-8, so the text has kMaxText characters but
    // kMaxText + 1 bytes. A limit counted in bytes would refuse it.
    std::string longText(data::XlsWriter::kMaxText - 1, 'x');
    longText += "\u00e9";
    w.write(0, 0, base::Json(longText));
    for (std::size_t r = 1; r < 3000; ++r)
        w.write(r, 0, base::Json("row " + std::to_string(r)));
    std::string bytes = w.save();
    data::XlsUtil util;
    util.loadWorkbook(bytes);
    const data::Sheet& sheet = util.wb().sheets[0];
    EXPECT_EQ(util.getCell(sheet, 0, 0), longText);
    EXPECT_EQ(util.getCell(sheet, 2999, 0), "row 2999");
    std::string csv = asGnumericSees(bytes);
    EXPECT_NE(csv.find("\n\"row 2999\"\n"), std::string::npos);
    EXPECT_NE(csv.find(longText.substr(0, 100)), std::string::npos);
}

TEST(XlsWriter, RefusesWhatDoesNotFit)
{
    data::XlsWriter w;
    // Without a sheet there is nowhere to write and nothing to save.
    EXPECT_THROW(w.write(0, 0, base::Json("x")), base::ValueError);
    EXPECT_THROW(w.save(), base::ValueError);
    for (const char* bad :
         {"", "a:b", "a/b", "a?", "a*", "[a]", "'a", "a'", "12345678901234567890123456789012"})
        EXPECT_THROW(w.addSheet(bad), base::ValueError) << bad;
    w.addSheet("Sheet");
    // Sheet names are compared without regard to case.
    EXPECT_THROW(w.addSheet("SHEET"), base::ValueError);
    EXPECT_THROW(w.write(65536, 0, base::Json(1)), base::RangeError);
    EXPECT_THROW(w.write(0, 256, base::Json(1)), base::RangeError);
    EXPECT_THROW(w.write(0, 0, base::Json(std::string(32768, 'x'))), base::ValueError);
    // The last cell that fits, one short of both refused indexes. It also shows that the refused
    // calls left the writer usable.
    w.write(65535, 255, base::Json(1));
    data::XlsUtil util;
    util.loadWorkbook(w.save());
    EXPECT_EQ(util.getCell(util.wb().sheets[0], 65535, 255), "1");
}
