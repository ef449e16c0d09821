/*
 * Feeds CSV text to the CSV reader and checks the values each record holds when the label hook
 * runs. Most tests go through readCsv, which hands a fresh reader to readAll and gets back one map
 * per hook call. The last test installs its own hook instead, since readAll's hook has no way to
 * fail on a chosen record.
 */
#include "base/error.h"
#include "data/csv_records.h"
#include "data/make_utf8_file.h"
#include "data/read_csv_job.h"
#include "records.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::test::Record;

namespace {

std::vector<Record> readCsv(std::string_view text)
{
    data::ReadCsvJob reader;
    // The path leaves no trace in the results: values are keyed by the bare header name, "x" and
    // not "ignored/x".
    reader.setLabelPath("ignored/");
    return data::test::readAll(reader, text);
}

std::string utf16(std::u16string_view text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

} // namespace

TEST(CsvJob, RecordsAreKeptUnderHeaderNames)
{
    // Five records seem to follow the header, but the empty line makes none while the line of
    // three blanks does. Short rows are filled with "None", and the fourth value of "1,2,3,4" is
    // dropped for want of a header.
    auto records =
        readCsv("x,y,z\r\na,b\n1,2,3,4\n\n   \n\"multi\nline\",\"say \"\"hi\"\"\", z \n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (Record{{"x", "a"}, {"y", "b"}, {"z", "None"}}));
    EXPECT_EQ(records[1], (Record{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
    EXPECT_EQ(records[2], (Record{{"x", "   "}, {"y", "None"}, {"z", "None"}}));
    EXPECT_EQ(records[3], (Record{{"x", "multi\nline"}, {"y", "say \"hi\""}, {"z", " z "}}));
}

TEST(CsvJob, QuotesFollowTheUsualLenientRules)
{
    // A quote inside an unquoted field is literal; text after a closing quote joins the field;
    // `""` is a record of one empty field; duplicated headers keep the later column, also
    // when the later one is missing.
    auto records = readCsv("a,b,a\nx\"y,\"q\"r,1\n\"\"\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Record{{"a", "1"}, {"b", "qr"}}));
    EXPECT_EQ(records[1], (Record{{"a", "None"}, {"b", "None"}}));
}

TEST(CsvJob, HeaderEdgeCases)
{
    EXPECT_TRUE(readCsv("").empty());
    EXPECT_TRUE(readCsv("only,header\n").empty());
    auto semicolons = readCsv("a;b\n1;2\n");
    ASSERT_EQ(semicolons.size(), 1u);
    EXPECT_EQ(semicolons[0], (Record{{"a;b", "1;2"}}));
    auto blankHeader = readCsv("\n1,2\n3\n");
    ASSERT_EQ(blankHeader.size(), 2u); // labels are still made, with no values
    EXPECT_TRUE(blankHeader[0].empty());
}

TEST(CsvJob, ByteOrderMarksAndEncodings)
{
    auto marked = readCsv("\xEF\xBB\xBFname,qty\nA,1\n");
    ASSERT_EQ(marked.size(), 1u);
    // The first column is stored twice, under its name with the mark's three bytes and without
    // them.
    EXPECT_EQ(marked[0], (Record{{"name", "A"}, {"\xEF\xBB\xBFname", "A"}, {"qty", "1"}}));
    for (bool bigEndian : {false, true}) {
        auto records = readCsv(utf16(u"n\u00e4me,q\r\n\u20ac,\U0001F600\r\n", bigEndian));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], (Record{{"n\u00e4me", "\u20ac"}, {"q", "\U0001F600"}}));
    }
}

TEST(CsvJob, UndecodableOrMalformedTextFails)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, at which a plain C string would end. Literals are
    // split before "a" because a hex escape would otherwise take that letter as a further digit.
    const std::string bad[] = {
        "a\n\xE9t\xE9\n"s, // Latin-1
        "a\n\xC0\xAF\n"s,  // overlong
        "\xFF\x00"
        "a\x00"s, // half a byte-order mark
        "\xFF\xFE"
        "a"s,                // odd UTF-16
        "\xFF\xFE\x00\xDC"s, // unpaired surrogate
        "a\n\"open\n"s,      // a quote never closed
        "a\rb\n"s,           // CR without LF
        "a\nx\0y\n"s,        // NUL
        "a\n" + std::string(data::CsvRecords::kMaxField + 1, 'x'),
    };
    for (const std::string& text : bad)
        EXPECT_THROW(readCsv(text), base::ValueError) << text;
}

TEST(CsvJob, HookErrorsStopTheRead)
{
    data::ReadCsvJob reader;
    int made = 0;
    reader.setCreateLabel([&](data::JobParser& r) {
        // The throw comes before the count, so only record "1" is counted; a reader that went on
        // to "3" would make it 2.
        if (r.jobGet("a") == base::Json("2"))
            throw base::ValueError("stop");
        ++made;
    });
    EXPECT_THROW(reader.parse("a\n1\n2\n3\n"), base::ValueError);
    EXPECT_EQ(made, 1);
}
