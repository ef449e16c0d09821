// The Markoprint bitmap job byte for byte, the row coding, and the "Markoprint Test" tool.

#include "base/error.h"
#include "devices/markoprint/markoprint_tool.h"
#include "devices/markoprint/pdf_to_marko.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace dravo::devices::markoprint {
namespace {

using dravo::testing::samplePdf;

const std::string kHead = "\x1b"
                          "EW----;dravo.00I\r\x1bL110-000000000;bitmap\r\x1bP1-0-000000000:h=24\r"
                          "\x1b"
                          "EX----;\r";
const std::string kTail = "\x1b"
                          "EX----;\r\x02TZdravo.00I;11\r\x03";

std::string coded(std::string_view digits)
{
    std::string out;
    codeRow(digits, out);
    return out;
}

/// The rows of a job's bitmap record in the order sent, each decoded back to its digits and
/// padded with "0" to `digits`.
std::vector<std::string> sentRows(const std::string& job, std::size_t digits)
{
    const std::size_t start = job.find(";bitmap;");
    std::size_t at = start;
    for (int field = 0; field < 4; ++field)
        at = job.find(';', at + 1);
    std::vector<std::string> rows(1);
    for (std::size_t i = at + 1; job[i] != '\r'; ++i) {
        const char c = job[i];
        if (c == ',') {
            rows.back().resize(digits, '0');
            rows.emplace_back();
        } else if (c >= 'G' && c <= 'Z') {
            rows.back().append(static_cast<std::size_t>(c - 69), rows.back().back());
        } else {
            rows.back() += c;
        }
    }
    rows.pop_back();
    return rows;
}

TEST(MarkoprintRows, CodeRunsWithRepeatLetters)
{
    const std::string run = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Case {
        std::string digits, coded;
    } cases[] = {
        {"FFFFFF000F0000", "FJ0GF"},
        {"777", "7G"},
        {"77", "77"},
        {"7", "7"},
        {"0000", ""},
        {"1F0", "1F"},
        {"0F", "0F"},
        {std::string(20, 'A'), "AX"},
        {std::string(22, 'A'), "AZ"},
        {std::string(23, 'A'), "AZA"},
        {std::string(24, 'A'), "AZG"},
        {std::string(43, 'A'), "AZZ"},
        {std::string(44, 'A'), "AZZA"},
        {"00" + std::string(3, '5') + "00", "00"
                                            "5G"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(coded(c.digits), c.coded) << c.digits;
}

TEST(PdfToMarko, AWhiteLabelIsTheFixedRecordsAroundEmptyRows)
{
    const std::string landscape = pdfToMarko(samplePdf({{72, 36, ""}}), 360);
    const std::string record = "\x1b"
                               "EG-1--;000402;bitmap;368;184;23;" +
                               std::string(368, ',') + "\r";
    ASSERT_EQ(record.size(), 402u);
    EXPECT_EQ(landscape, kHead + record + kTail);
    EXPECT_EQ(landscape.size(), 499u);

    // Upright, and square counting as upright, have the same sizes.
    EXPECT_EQ(pdfToMarko(samplePdf({{36, 72, ""}}), 360), landscape);
    EXPECT_NE(pdfToMarko(samplePdf({{72, 72, ""}}), 360).find(";bitmap;368;368;46;"),
              std::string::npos);
}

TEST(PdfToMarko, RoundsToTheNearestDotAndAddsOne)
{
    // 103.5 dots become 104 (not 103, truncated), plus one: 105, so 112 rows.
    EXPECT_NE(pdfToMarko(samplePdf({{103.5, 50, ""}}), 72).find(";bitmap;112;56;7;"),
              std::string::npos);
    EXPECT_NE(pdfToMarko(samplePdf({{103.4, 50, ""}}), 72).find(";bitmap;104;56;7;"),
              std::string::npos);
    // 36 points at 201 dpi: 100.5 to 100, plus one, 101 and so 104 dots a row.
    EXPECT_NE(pdfToMarko(samplePdf({{36, 100, ""}}), 201).find(";bitmap;280;104;13;"),
              std::string::npos);
}

// An upright page goes out turned half a turn, last row first: its top edge right to left.
// A landscape page is turned back a quarter: its left edge top to bottom.
TEST(PdfToMarko, SendsTheTopEdgeOfAnUprightPageFirst)
{
    // 72 x 144 points at 72 dpi: 73 x 145 dots, 80 dots a row, 152 rows; ink in the top left.
    const std::string upright = pdfToMarko(samplePdf({{72, 144, "0 g 0 124 20 20 re f"}}), 72);
    const std::vector<std::string> rows = sentRows(upright, 20);
    ASSERT_EQ(rows.size(), 152u);
    EXPECT_EQ(rows[2].substr(0, 12), std::string(12, '0'));
    EXPECT_EQ(rows[2].substr(17), "FFF");
    EXPECT_EQ(rows[60], std::string(20, '0'));

    const std::string landscape = pdfToMarko(samplePdf({{144, 72, "0 g 0 52 20 20 re f"}}), 72);
    const std::vector<std::string> across = sentRows(landscape, 20);
    ASSERT_EQ(across.size(), 152u);
    EXPECT_EQ(across[2].substr(0, 3), "FFF");
    EXPECT_EQ(across[2].substr(8), std::string(12, '0'));
    EXPECT_EQ(across[60], std::string(20, '0'));
}

TEST(PdfToMarko, ReadsPageOneOnlyAndRefusesWhatIsNoPage)
{
    const std::string one = pdfToMarko(samplePdf({{72, 36, ""}}), 360);
    EXPECT_EQ(pdfToMarko(samplePdf({{72, 36, ""}, {72, 36, "0 g 0 0 72 36 re f"}}), 360), one);
    EXPECT_THROW(pdfToMarko("%PDF-1.4 broken", 360), base::ValueError);
    EXPECT_THROW(pdfToMarko(samplePdf({}), 360), base::ValueError);
    EXPECT_THROW(pdfToMarko(samplePdf({{72, 36, ""}}), base::Json::object()), base::AttributeError);
}

TEST(PdfToMarko, CarriesALongRecordLengthWhole)
{
    // Mid grey dithers into irregular digits: an A5 page at 600 dpi makes over a million bytes.
    const std::string job = pdfToMarko(samplePdf({{420, 595, "0.4 g 0 0 420 595 re f"}}), 600);
    const std::size_t length = job.size() - kHead.size() - kTail.size();
    ASSERT_GE(length, 1000000u);
    // The figure is the rest of the record plus 14, as for six digits; the seventh is not cut.
    const std::string field = std::to_string(length - 1);
    EXPECT_EQ(job.substr(kHead.size(), 8 + field.size() + 8), "\x1b"
                                                              "EG-1--;" +
                                                                  field + ";bitmap;");
}

class MarkoprintToolTest : public ::testing::Test {
protected:
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "dravo-markoprint");
        out.str("");
        err.str("");
        return markoprintTestMain(args, out, err);
    }
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    dravo::testing::TempDir dir;
    std::ostringstream out, err;
};

TEST_F(MarkoprintToolTest, WritesTheJobOfTheFileAtTheResolutionAsked)
{
    const std::string pdf = samplePdf({{72, 36, "0 g 0 0 10 10 re f"}});
    std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
    EXPECT_EQ(run({dir / "in.pdf", dir / "out.raw"}), 0) << err.str();
    EXPECT_EQ(read(dir / "out.raw"), pdfToMarko(pdf, 360));
    EXPECT_EQ(run({"--resolution", "203", dir / "in.pdf", dir / "out.raw"}), 0);
    EXPECT_EQ(read(dir / "out.raw"), pdfToMarko(pdf, 203));
    EXPECT_EQ(out.str(), "");
}

TEST_F(MarkoprintToolTest, FailsWithoutTouchingTheOutput)
{
    std::ofstream(dir / "old.raw") << "kept";
    std::ofstream(dir / "bad.pdf") << "no pdf";
    EXPECT_EQ(run({dir / "bad.pdf", dir / "old.raw"}), 1);
    EXPECT_EQ(read(dir / "old.raw"), "kept");
    EXPECT_EQ(run({dir / "missing.pdf", dir / "new.raw"}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.raw"));
    EXPECT_NE(err.str(), "");

    EXPECT_EQ(run({dir / "bad.pdf"}), 2);
    EXPECT_EQ(run({"--resolution", "x", dir / "bad.pdf", dir / "old.raw"}), 2);
    EXPECT_EQ(run({"--resolution", "0", dir / "bad.pdf", dir / "old.raw"}), 2);
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.str().find("Markoprint Test"), std::string::npos);
    EXPECT_NE(out.str().find("360"), std::string::npos);
}

} // namespace
} // namespace dravo::devices::markoprint
