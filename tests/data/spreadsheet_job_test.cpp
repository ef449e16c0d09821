/*
 * Runs the same checks on the orders workbook as .xls, .xlsx and .ods, through the job readers.
 * readBook has the workbook converted, picks the reader by extension, sets the label path and
 * collects the records, which map a path to a text. The expected values are shared by the formats,
 * and the tests branch only where the ODS reader and the Excel reader differ.
 */
#include "base/error.h"
#include "data/read_ods_job.h"
#include "data/read_xls_job.h"
#include "records.h"
#include "workbooks.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::test::Record;

namespace {

std::vector<Record> readBook(const std::string& format, std::string labelPath)
{
    std::string bytes = data::test::workbook("orders", format);
    std::unique_ptr<data::JobParser> reader;
    if (format == ".ods")
        reader = std::make_unique<data::ReadOdsJob>();
    else
        reader = std::make_unique<data::ReadXlsJob>();
    reader->setLabelPath(std::move(labelPath));
    return data::test::readAll(*reader, bytes);
}

class SpreadsheetJob : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(SpreadsheetJob, RowsOfTheLabelSheetAreRecords)
{
    auto records = readBook(GetParam(), "Orders/");
    const bool ods = GetParam() == ".ods";
    ASSERT_EQ(records.size(), ods ? 3u : 2u); // an xls row without first cell is no record
    // The second column has no heading, so its zero-based number, 1, serves as the name in the
    // path.
    EXPECT_EQ(records[0], (Record{{"Orders/Article", "A1 \u00e9"},
                                  {"Orders/1", ""},
                                  {"Orders/Qty", "3"},
                                  {"Orders/When", "2021-02-03 14:05:00"},
                                  {"Orders/Ok", "True"},
                                  {"Orders/Twice", "6"}}));
    EXPECT_EQ(records[1], (Record{{"Orders/Article", "007"},
                                  {"Orders/1", ""},
                                  {"Orders/Qty", "2.5"},
                                  {"Orders/When", "13:05:00"},
                                  {"Orders/Ok", "False"},
                                  {"Orders/Twice", "x007"}}));
    if (ods) {
        EXPECT_EQ(records[2].at("Orders/Article"), "");
        EXPECT_EQ(records[2].at("Orders/Qty"), "100000000000000000000");
    }
}

TEST_P(SpreadsheetJob, WithoutLabelPathRowsOfEverySheetLineUp)
{
    auto records = readBook(GetParam(), "");
    // Stops the test before records[1] is indexed, which would be undefined on a shorter vector.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].at("Totals/Sum"), "-12");
    EXPECT_EQ(records[0].at("Orders/Qty"), "3");
    EXPECT_EQ(records[1].at("Totals/Sum"), ""); // a shorter sheet gives empty text
    EXPECT_EQ(records[1].at("Orders/Qty"), "2.5");
}

TEST_P(SpreadsheetJob, NoLabelPathSetReadsAcrossSheets)
{
    // The reader is built here because readBook would call setLabelPath. This covers a reader's
    // initial state, which has to act like an empty path.
    std::string bytes = data::test::workbook("orders", GetParam());
    std::unique_ptr<data::JobParser> reader;
    if (GetParam() == ".ods")
        reader = std::make_unique<data::ReadOdsJob>();
    else
        reader = std::make_unique<data::ReadXlsJob>();
    auto records = data::test::readAll(*reader, bytes);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].at("Totals/Sum"), "-12");
}

TEST_P(SpreadsheetJob, AnUnknownSheet)
{
    if (GetParam() == ".ods")
        EXPECT_TRUE(readBook(GetParam(), "Nowhere/").empty());
    else
        EXPECT_THROW(readBook(GetParam(), "Nowhere/"), base::KeyError);
}

// GoogleTest allows no dot in a test name, so the leading one is cut: ".xlsx" becomes "xlsx".
INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetJob, ::testing::Values(".xls", ".xlsx", ".ods"),
                         [](const auto& info) { return info.param.substr(1); });
