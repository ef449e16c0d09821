#include "barcode/rss14_data.h"
#include "barcode/rss14_expanded.h"
#include "base/error.h"

#include <gtest/gtest.h>

using namespace dravo::barcode;
using dravo::base::RangeError;
using dravo::base::ValueError;

namespace {

std::string join(std::initializer_list<std::string_view> groups)
{
    std::string s;
    for (auto g : groups)
        s += g;
    return s;
}

} // namespace

TEST(BarcodeExpanded, BitStreams)
{
    const struct {
        std::u32string_view symbol;
        std::string expected;
    } cases[] = {
        // AI 01 and AI 3103 with a weight up to 32767: method "0100".
        {U"01950123456789033103000123",
         join({"001000111110", "101001110101", "010001101111", "101111010000", "000001111011"})},
        // Weight above 32767: the compressed method without a date.
        {U"01900123456789083103032768",
         join({"001110000000", "000001001110", "101010001101", "111101111010", "010100010011",
               "111000001001", "011000000000"})},
        // AI 01 alone: method "1"; five symbol characters set the odd-length bit.
        {U"0195012345678903",
         join({"011010010111", "110101001110", "101010001101", "111101111010"})},
        // A price: the last digit takes 7 bits where 8 remain, one bit of numeric padding.
        {U"0195012345678903392112345", join({"001100100111", "110101001110", "101010001101",
                                             "111101111010", "010010101010", "110110010010"})},
        {U"1012A", join({"000000010011", "001010100001", "000000010000"})},
        {U"10A12", join({"000000010011", "000010000000", "000101010000"})},
        // Short data is padded to three data characters before its last digit is placed, so
        // that it is read at the length the symbol will have.
        {U"10123", join({"000000010011", "001010101100", "110000001000"})},
        {U"2012", join({"000000011110", "001010100000", "010000100001"})},
        {U"10abñ21CD", join({"000100010011", "000000100101", "101010110110", "111100111110",
                             "000100010100", "011001000010"})},
        {U"10abCD",
         join({"000000010011", "000000100101", "101010110110", "010010001010", "001100100001"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rss14Expanded::toBinary(c.symbol), c.expected)
            << std::string(c.symbol.begin(), c.symbol.end());
}

TEST(BarcodeExpanded, MethodSelection)
{
    // A weight at its method's limit, and AI 3203 adding 10000.
    EXPECT_EQ(Rss14Expanded::toBinary(U"01950123456789033103032767").substr(0, 5), "00100");
    const std::string b3203 = Rss14Expanded::toBinary(U"01950123456789033203022767");
    EXPECT_EQ(b3203.substr(0, 5), "00101");
    EXPECT_EQ(b3203.substr(45), "111111111111111");
    // Another indicator digit takes method "1" with the rest in general-purpose data.
    EXPECT_EQ(Rss14Expanded::toBinary(U"01050123456789033103000123").substr(0, 2), "01");
    // The check digit at position 15 is not encoded.
    EXPECT_EQ(Rss14Expanded::toBinary(U"0195012345678903"),
              Rss14Expanded::toBinary(U"0195012345678904"));
    // A stream that ends on a character boundary gets no padding, also in numeric mode.
    EXPECT_EQ(Rss14Expanded::toBinary(U"10123456789012345678901234").size(), 96u);
    EXPECT_EQ(Rss14Expanded::toBinary(U"10ab!C").substr(35, 8), "11101000");
}

TEST(BarcodeExpanded, NumericFieldsTakeDigitsOnly)
{
    // A blank or a sign would be read as a number and give the symbol other data.
    for (std::u32string_view bad : {
             U"01950123456789033103+12345", // weight
             U"0195012345678903310301234 ",
             U"0195012 45678903",           // GTIN group
             U"01950123456789033932+97123", // currency
             U"0195012345678903392A12",     // digit of the AI
             U"0195012345678903112101313103 12345",
             U"01", // the GTIN is cut off
         })
        EXPECT_THROW(Rss14Expanded::toBinary(bad), ValueError)
            << std::string(bad.begin(), bad.end());
    EXPECT_THROW(Rss14Expanded::toBinary(U"10a#"), ValueError);
    EXPECT_THROW(Rss14Expanded::toBinary(U"10é"), ValueError);
}

TEST(BarcodeExpanded, Compression)
{
    const std::u32string_view s = U"0195012345678903112101313103012345";
    EXPECT_TRUE(Rss14Expanded::isCompressable(s, "310", "11"));
    EXPECT_FALSE(Rss14Expanded::isCompressable(s, "320", "11"));
    EXPECT_FALSE(Rss14Expanded::isCompressable(s, "310", "13"));
    const Compressed c = Rss14Expanded::compress(s, "0111000");
    EXPECT_EQ(c.bits, "00111000011111010100111010101000110111110111101001001100010000011001000"
                      "1111110011111");
    EXPECT_EQ(c.start, 34u);
    EXPECT_EQ(c.vLength, 0u);
    EXPECT_EQ(Rss14Expanded::toBinary(s), c.bits);

    auto compressable = [](std::u32string_view symbol) {
        for (auto [w, d] : {std::pair{"310", "11"},
                            {"320", "11"},
                            {"310", "13"},
                            {"320", "13"},
                            {"310", "15"},
                            {"320", "15"},
                            {"310", "17"},
                            {"320", "17"}})
            if (Rss14Expanded::isCompressable(symbol, w, d))
                return true;
        return false;
    };
    EXPECT_FALSE(compressable(U"0195012345678903310301234511210131")); // weight before date
    EXPECT_FALSE(compressable(U"0195012345678903112101313103100000")); // weight too big
    EXPECT_TRUE(compressable(U"0195012345678903112101313103099999"));
    EXPECT_TRUE(compressable(U"0195012345678903172101313203099999"));
    EXPECT_FALSE(compressable(U"019501234567890311210131310301234"));
    EXPECT_FALSE(compressable(U"01950123456789031121013131030123456"));
    EXPECT_FALSE(compressable(U"0185012345678903112101313103012345")); // indicator digit 8
    // Dates the packed field cannot hold would scan as other dates.
    for (std::u32string_view date :
         {U"210132", U"211301", U"210015", U"991232", U"210001", U"21 131", U"+21013"}) {
        const std::u32string symbol = U"019501234567890311" + std::u32string(date) + U"3103012345";
        EXPECT_FALSE(compressable(symbol)) << std::string(date.begin(), date.end());
        EXPECT_EQ(Rss14Expanded::toBinary(symbol).substr(0, 2), "01");
    }
    EXPECT_THROW(Rss14Expanded::isCompressable(U"0195012345678903112101313103+12345", "310", "11"),
                 ValueError);

    auto dateField = [](std::u32string_view date) {
        const std::u32string symbol = U"019501234567890311" + std::u32string(date) + U"3103012345";
        return Rss14Expanded::compress(symbol, "0111000").bits.substr(68);
    };
    EXPECT_EQ(dateField(U"991231"), "1001010111111111"); // 38399
    EXPECT_EQ(dateField(U"210100"), "0001111110000000"); // 8064
}

TEST(BarcodeExpanded, LookAhead)
{
    const auto& digits = numCodeable();
    EXPECT_TRUE(Rss14Expanded::isCodeable(U"123A5", 0, digits, 3));
    EXPECT_FALSE(Rss14Expanded::isCodeable(U"123A5", 0, digits, 4));
    EXPECT_FALSE(Rss14Expanded::isCodeable(U"123A5", 3, digits, 6));
    EXPECT_TRUE(Rss14Expanded::isCodeable(U"123A5", 4, digits, 6));
    EXPECT_TRUE(Rss14Expanded::isCodeable(U"123A5", 5, digits, 6));
    EXPECT_TRUE(Rss14Expanded::isCodeable(U"ñA", 0, alphaCodeable(), 10));

    EXPECT_EQ(alphaCodeable().size(), 42u);
    EXPECT_EQ(isoCodeable().size(), 84u);
    EXPECT_EQ(alphaCodeable().at(U'/'), "111110");
    EXPECT_EQ(isoCodeable().at(U'z'), "1110011");
    EXPECT_EQ(isoCodeable().at(U' '), "11111100");
    EXPECT_EQ(isoCodeable().at(U'_'), "11111011");
}

TEST(BarcodeExpanded, WorkedExample)
{
    Rss14Expanded encoder;
    const std::string text = encoder.encodeSymbol("(01)95012345678903(11)210131(3103)012345");
    EXPECT_EQ(text, "ThGv8KLhkxgr8OLDce14/Ch1hJ9y/zi lQ  ");
    EXPECT_EQ(encoder.symbol(),
              join({"11", "23413211", "18411", "13113422", "12232511", "11643", "31124213",
                    "34121114", "36411", "14311124", "12125132", "11823", "31712111", "11"}));
    EXPECT_EQ(encoder.modules().size(), 200u);
    EXPECT_EQ(dataBarModules(text).substr(0, 200), encoder.modules());
}

TEST(BarcodeExpanded, SymbolSizes)
{
    Rss14Expanded encoder;
    // The smallest symbol: three data characters 2048, 0 and 1.
    const std::string smallest = "1" + std::string(34, '0') + "1";
    EXPECT_EQ(encoder.encodeExpanded(smallest), "UYQv8KHrld/LwC/nV   ");
    EXPECT_EQ(encoder.symbol(),
              join({"11", "11324141", "18411", "14411132", "11113172", "11481", "17231111", "11"}));
    // Zero groups at the front are no characters.
    EXPECT_EQ(encoder.encodeExpanded(std::string(12, '0') + smallest), "UYQv8KHrld/LwC/nV   ");

    // The largest: 21 data characters, check value 211 * 18 + 87.
    const std::string largest = "1" + std::string(248, '0') + "101";
    encoder.encodeExpanded(largest);
    EXPECT_EQ(encoder.symbol().size(), 235u);
    EXPECT_EQ(encoder.modules().size(), 543u);
    EXPECT_EQ(encoder.symbol().substr(2, 8), rss14data().expEncode[1][3885]);
    const auto& finders = rss14data().finder[11];
    for (std::size_t p = 0; p < finders.size(); ++p)
        EXPECT_EQ(encoder.symbol().substr(10 + p * 21, 5), finders[p]) << p;

    const std::string before = encoder.symbol();
    for (const std::string& bad : {"1" + std::string(252, '0'), std::string("1"),
                                   std::string(12, '1'), std::string(), std::string(24, '1')})
        EXPECT_THROW(encoder.encodeExpanded(bad), RangeError) << bad.size();
    EXPECT_THROW(encoder.encodeExpanded(smallest + "2"), ValueError);
    EXPECT_EQ(encoder.symbol(), before);
}

TEST(BarcodeExpanded, RefusesDataOutsideApplicationIdentifiers)
{
    Rss14Expanded encoder;
    encoder.encodeSymbol("(01)95012345678903");
    const std::string before = encoder.symbol();
    for (std::string_view bad : {"95012345678903", "(01)9501234567890", "(5)1"}) {
        EXPECT_THROW(encoder.encodeSymbol(bad), ValueError) << bad;
        EXPECT_EQ(encoder.nr(), bad);
        EXPECT_EQ(encoder.symbol(), before);
    }
    // 22 data characters are one too many.
    EXPECT_THROW(encoder.encodeSymbol("(10)ABCDEFGHIJKLMNOPQRST(21)ABCDEFGHIJKLMNOPQRST"),
                 RangeError);
}
