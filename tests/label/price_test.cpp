// Prices: the formatting against the table of formats that designs rely on, and the price
// command drawn on a label of 72 dots per inch and read back with pdftotext and qpdf.
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "command_sheet.h"
#include "label/text/price_command.h"
#include "label/text/price_format.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace dravo::label {
namespace {

// One row of the table below: the input for formatPrice and priceRuns, and the runs expected back.
// Designated initialisers must follow the declaration order, so moving a field here can break the
// rows that name it.
struct PriceCase {
    int format = 1;
    int precision = 2;
    std::string decimalPoint = ".";
    PriceOptions options;
    // Relative size of the currency symbol. It matters only for formats that write a symbol:
    // format 8 with 0.8 expects {0.8, 1, 0.5}.
    double currencySize = 1.0;
    std::string value;
    std::vector<std::string> parts;
    std::vector<double> sizes; // empty: 1.0 and 0.5
};

// With full, a whole part of zero becomes a dash, so 0.99 gives "-," and "99". partial acts on a
// fraction of zeros: "NO" keeps it, "YES" writes a dash, "SKIP" drops it together with the decimal
// point. With point false the mark goes but the digits stay: "1" and "00".
PriceOptions dash(bool full, std::string partial = "NO", bool point = true)
{
    return {full, std::move(partial), point};
}

// The parts and relative sizes of the price formats as the design editor documents them.
TEST(PriceFormat, CutsPricesIntoTheirParts)
{
    // The value passes through a binary double, and exact ties go to the even digit: 0.125 gives
    // 12, while 0.135 is stored slightly above its tie and gives 14. Dashes are decided after
    // rounding, so 0.004 counts as zero. The decimal point given decides how separators are read:
    // "1.234,56" with "." is 1.23456, and "12.50" with none is 1250.
    const PriceCase cases[] = {
        {.value = "1234.56", .parts = {"1.234,", "56"}},
        {.format = 7, .value = "1234.56", .parts = {"1,234.", "56"}},
        {.format = 10, .value = "1234.56", .parts = {"1234.", "56"}},
        {.format = 2, .value = "1234.56", .parts = {"$", "1.234,", "56"}, .sizes = {1, 1, 0.5}},
        {.format = 3, .value = "1234.56", .parts = {"1.234,", "56", "$"}, .sizes = {1, 0.5, 1}},
        {.format = 8,
         .currencySize = 0.8,
         .value = "-1234.5",
         .parts = {"$", "-1,234.", "50"},
         .sizes = {0.8, 1, 0.5}},
        {.value = "1.234,56", .parts = {"1,", "23"}},
        {.decimalPoint = ",", .value = "1.234,56", .parts = {"1.234,", "56"}},
        {.decimalPoint = "", .value = "12.50", .parts = {"1.250,", "00"}},
        {.value = "12@50", .parts = {"12,", "50"}},
        {.value = "0", .parts = {"0,", "00"}},
        {.value = "1e3", .parts = {"1.000,", "00"}},
        {.value = " 12 ", .parts = {"12,", "00"}},
        {.value = "2.675", .parts = {"2,", "67"}},
        {.value = "0.125", .parts = {"0,", "12"}},
        {.value = "0.135", .parts = {"0,", "14"}},
        {.precision = 0, .value = "1234.5", .parts = {"1.234", ""}},
        {.precision = 0, .value = "2.5", .parts = {"2", ""}},
        {.precision = 0, .value = "3.5", .parts = {"4", ""}},
        {.precision = 0, .options = dash(true, "SKIP"), .value = "0.4", .parts = {"0", ""}},
        {.options = dash(true), .value = "0.99", .parts = {"-,", "99"}},
        {.options = dash(true), .value = "-0.5", .parts = {"-,", "50"}},
        {.options = dash(true), .value = "1234.00", .parts = {"1.234,", "00"}},
        {.options = dash(false, "YES"), .value = "1.00", .parts = {"1,", "-"}},
        {.options = dash(true, "YES"), .value = "1234.00", .parts = {"1.234,", "-"}},
        {.options = dash(false, "SKIP"), .value = "1.00", .parts = {"1", ""}},
        {.options = dash(false, "SKIP"), .value = "1.50", .parts = {"1,", "50"}},
        {.options = dash(true, "SKIP"), .value = "0.004", .parts = {"-", ""}},
        {.options = dash(false, "NO", false), .value = "1.00", .parts = {"1", "00"}},
        {.format = 9, .value = "7", .parts = {"7.", "00", "$"}, .sizes = {1, 0.5, 1}},
        // Several characters may mark the decimal point of the input.
        {.decimalPoint = "::", .value = "1,234::5", .parts = {"1.234,", "50"}},
        {.format = 7, .precision = 0, .value = "-1234567", .parts = {"-1,234,567", ""}},
    };
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(c.value + " in format " + std::to_string(c.format));
        const PriceFormat* format = priceFormat(c.format);
        ASSERT_NE(format, nullptr);
        const auto price = formatPrice(c.value, c.decimalPoint, *format, c.precision, c.options);
        ASSERT_TRUE(price);
        // The fraction is always asked for at half size. With precision 0 there are still two
        // runs, the second one empty, so those rows expect "" at 0.5.
        const PriceRuns runs = priceRuns(*price, format->currency, "$", c.currencySize, 0.5);
        EXPECT_EQ(runs.text, c.parts);
        const std::vector<double> sizes = c.sizes.empty() ? std::vector<double>{1.0, 0.5} : c.sizes;
        EXPECT_EQ(runs.relSize, sizes);
    }
}

TEST(PriceFormat, ValuesThatAreNoFiniteNumberGiveNothing)
{
    // 1e999 is well formed but exceeds the range of a double. Blanks are accepted around a number,
    // as " 12 " shows above, but not inside one.
    for (const char* value : {"", "abc", "inf", "nan", "1.2.3", "0x10", "1e999", "12 3"})
        EXPECT_FALSE(formatPrice(value, ".", priceFormats[0], 2, {})) << value;
    // Format numbers run from 1 to 12; a number just outside either end gives null rather than a
    // default format.
    EXPECT_EQ(priceFormat(0), nullptr);
    EXPECT_EQ(priceFormat(13), nullptr);
    EXPECT_EQ(priceFormat(12)->caption, "1234.56 $");
}

TEST(PriceFormat, WritesTheExactBinaryValue)
{
    EXPECT_EQ(writeFixed(1e308, 0, false).size(), 309u);
    EXPECT_EQ(writeFixed(1e21, 0, true), "1,000,000,000,000,000,000,000");
    EXPECT_EQ(writeFixed(0.1, 20, false), "0.10000000000000000555");
    EXPECT_EQ(writeFixed(-0.004, 2, false), "-0.00");
    EXPECT_EQ(writeFixed(1.005, 2, true), "1.00");       // stored just below the tie
    EXPECT_EQ(writeFixed(999.995, 2, true), "1,000.00"); // just above: the carry regroups
    EXPECT_EQ(writeFixed(999.5, 0, true), "1,000");
    // The upper limit itself is allowed: "1." plus maxPricePrecision digits. One more, or a
    // negative precision, raises RangeError, whereas an infinite value raises ValueError.
    EXPECT_EQ(writeFixed(1, maxPricePrecision, false).size(), 2u + maxPricePrecision);
    EXPECT_THROW(writeFixed(std::numeric_limits<double>::infinity(), 2, false), base::ValueError);
    EXPECT_THROW(writeFixed(1, maxPricePrecision + 1, false), base::RangeError);
    EXPECT_THROW(writeFixed(1, -1, false), base::RangeError);
}

// The value is quoted and escaped by toJson, but form is pasted in as it stands after the "data"
// member, so it has to be a list of JSON members without outer braces.
std::string priceEntry(const std::string& value, const std::string& form = "")
{
    return base::format(
        R"({{"type": "price", "position": {{"top": 0, "left": 0, "width": 100, "height": 100}},
             "form": {{"data": {{"type": "static", "value": {}}}{}}}}})",
        base::toJson(base::Json(value)), form.empty() ? "" : ", " + form);
}

// The sizes of the "Tf" operators of a page, in order.
std::vector<double> drawnSizes(const std::string& value, const std::string& form)
{
    testing::CommandSheet sheet(300, 60, {}, 72);
    sheet.add<PriceCommand>(priceEntry(value, form));
    testing::PdfFile pdf(sheet.pdf());
    const std::string content = pdf.pageContents().at(0);
    std::vector<double> out;
    // The match is the blank before Tf, and the text between it and the previous blank is the
    // size. In "/F1 50 Tf" the match is at 6 and the previous blank at 3, so characters 4 and 5
    // give 50. The increment keeps the next search from finding the same match.
    for (std::size_t at = 0; (at = content.find(" Tf", at)) != std::string::npos; ++at) {
        const std::size_t start = content.rfind(' ', at - 1) + 1;
        out.push_back(std::stod(content.substr(start, at - start)));
    }
    return out;
}

TEST(PriceCommand, DrawsEachPartAtItsOwnSize)
{
    // A line of 60 points needs 72 of the label's 60: the price shrinks to 50 points, its
    // fraction to half of that, the symbol after it to 80 percent. The parts follow each other
    // without a gap, each with its top at the line's top.
    testing::CommandSheet sheet(300, 60, {}, 72);
    sheet.add<PriceCommand>(priceEntry("1234.56", R"("format": "3", "currencySize": "80")"));
    testing::PdfFile pdf(sheet.pdf());
    std::vector<testing::WordBox> words = pdf.words();
    // The checks below compare neighbours, so the words are ordered from the left instead of
    // relying on the order in which they are reported.
    std::sort(words.begin(), words.end(), [](auto& a, auto& b) { return a.xMin < b.xMin; });
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "1.234,");
    EXPECT_EQ(words[1].text, "56");
    EXPECT_EQ(words[2].text, "$");
    EXPECT_NEAR(words[0].xMin, 0, 1e-3);
    EXPECT_NEAR(words[1].xMin, words[0].xMax, 1e-3);
    EXPECT_NEAR(words[2].xMin, words[1].xMax, 1e-3);
    EXPECT_EQ(drawnSizes("1234.56", R"("format": "3", "currencySize": "80")"),
              (std::vector<double>{50, 25, 40}));
    EXPECT_EQ(drawnSizes("7", R"("format": "9")"), (std::vector<double>{50, 25, 50}));
}

TEST(PriceCommand, DrawsNothingForWhatIsNoPrice)
{
    // The first element spells out std::pair so that the list's type can be deduced; the others
    // convert to it. An unknown format number or unusable precision ends in a page without text,
    // not in an error.
    for (const auto& [value, form] : {std::pair{"", ""},
                                      {"abc", ""},
                                      {"inf", ""},
                                      {"1.2.3", ""},
                                      {"1", R"("format": 13)"},
                                      {"1", R"("format": "1.0")"},
                                      {"1", R"("precision": "")"},
                                      {"1", R"("precision": -1)"}})
        EXPECT_EQ(drawnSizes(value, form), std::vector<double>{}) << value << " " << form;
    // Sizes are stricter than format and precision: text that is no number throws, and the error
    // passes through drawnSizes.
    EXPECT_THROW(drawnSizes("1", R"("subSize": "half")"), base::ValueError);
    EXPECT_THROW(drawnSizes("1", R"("minFontSize": "")"), base::ValueError);
}

TEST(PriceCommand, OffersTheFormatsByNumber)
{
    testing::CommandSheet sheet(300, 60);
    const form::FieldBase* format = sheet.forms().of<PriceCommand>().field("format");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->value(), base::Json(1));
    const base::JsonObject& options = format->input().find("optionsOri")->members();
    std::vector<std::string> keys;
    for (const auto& [key, caption] : options)
        keys.push_back(key);
    // Comparing in sequence also fixes the order: "10" follows "9", so the keys must not be sorted
    // as text.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                              "11", "12"}));
    EXPECT_EQ(options.find("8")->text(), "$ 1,234.56");
}

} // namespace
} // namespace dravo::label
