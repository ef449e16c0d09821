/*
 * Checks the path from a typed EAN number to its bars. prepareNumber normalises the digits, Ean13
 * and Ean8 turn them into bar-font text, and eanModules expands that text into modules. The bitmap
 * functions build the same symbol directly from digits, so the last test can compare both routes.
 */
#include "barcode/ean.h"
#include "base/error.h"

#include <gtest/gtest.h>

using namespace dravo::barcode;
using dravo::base::RangeError;
using dravo::base::ValueError;

TEST(BarcodeEan, PrepareNumberComputesTheCheckDigitAndFallsBackToZeros)
{
    // Check digits weigh the body 3, 1, 3 and so on from its right end: 400638133393 sums to 89,
    // so 1 is appended to reach 90.
    const struct {
        std::string_view number;
        int length;
        std::string_view expected;
    } cases[] = {
        {"400638133393", 13, "4006381333931"},
        {"4006381333930", 13, "4006381333931"}, // a wrong check digit is replaced
        {"123", 13, "0000000001236"},
        {"", 13, "0000000000000"},
        {"12345678901234", 13, "1234567890128"},
        {"40063813339x1", 13, "0000000000000"},
        {"400638133393X", 13, "4006381333931"}, // the dropped 13th character is never read
        {"-40063813339", 13, "0000000000000"},
        {"4006.81333931", 13, "0000000000000"},
        {"9638507", 8, "96385074"},
        {"96385x7", 8, "00000000"},
        {"\xd9\xa1"
         "23",
         13, "0000000000000"}, // no digits but ASCII ones
    };
    for (const auto& c : cases)
        EXPECT_EQ(prepareNumber(c.number, c.length), c.expected) << c.number;
    EXPECT_THROW(prepareNumber("1", 14), RangeError);
}

TEST(BarcodeEan, ValidityTestOfDesignCreationAcceptsExactlyCorrectNumbers)
{
    // The size test is needed because prepareNumber pads and truncates; comparing with the input
    // then exposes a wrong check digit.
    auto valid = [](std::string_view v) { return v.size() == 13 && prepareNumber(v, 13) == v; };
    EXPECT_TRUE(valid("4006381333931"));
    EXPECT_FALSE(valid("4006381333930"));
    EXPECT_TRUE(valid("0000000000000"));
    EXPECT_FALSE(valid("400638133393x"));
}

TEST(BarcodeEan, BarFontTexts)
{
    // Left digits use A to J for set L and K to T for set G, right digits a to j. A leading 4
    // selects LGLLGG, so 006381 becomes AKGDSL.
    EXPECT_EQ(Ean13("4006381333931"), "4AKGDSL*dddjdb+");
    EXPECT_EQ(Ean13("123456789012"), "1CDOFQR*ijabci+");
    EXPECT_EQ(Ean13("abc"), "0AAAAAA*aaaaaa+");
    EXPECT_EQ(Ean8("9638507"), ":JGDI*fahe+");
    EXPECT_EQ(Ean8("1234567"), ":BCDE*fgha+");
    EXPECT_EQ(Ean8("x"), ":AAAA*aaaa+");
}

TEST(BarcodeEan, NumberSetsFollowTheStandard)
{
    // The result is the seven modules read as a binary number: 13 is 0001101. Set R is the
    // complement, 127 - 13 = 114, and G is R mirrored.
    EXPECT_EQ(map3('0', 'L'), 13);
    EXPECT_EQ(map3('0', 'G'), 39);
    EXPECT_EQ(map3('0', 'R'), 114);
    EXPECT_EQ(map3('9', 'L'), 11);
    EXPECT_EQ(map3('9', 'G'), 23);
    EXPECT_EQ(map3('9', 'R'), 116);
    EXPECT_THROW(map3('x', 'L'), RangeError);
    EXPECT_THROW(map3('1', 'N'), RangeError);
}

TEST(BarcodeEan, BitmapsHoldTheSymbolsModules)
{
    const auto b13 = Ean13Bitmap("4006381333931");
    // to_string puts the highest bit first, so bit 94 is the leftmost module of the symbol.
    const std::string s13 = b13.to_string();
    EXPECT_EQ(s13.substr(0, 17), "10100011010100111");
    EXPECT_EQ(s13.substr(85), "1100110101");
    EXPECT_TRUE(b13.test(94));
    EXPECT_EQ(Ean8Bitmap("96385074").to_string(), "101"
                                                  "0001011"
                                                  "0101111"
                                                  "0111101"
                                                  "0110111"
                                                  "01010"
                                                  "1001110"
                                                  "1110010"
                                                  "1000100"
                                                  "1011100"
                                                  "101");
    // The check digit is used as it stands, and short numbers are padded.
    EXPECT_EQ(Ean13Bitmap("400638133393").to_string(), Ean13Bitmap("0400638133393").to_string());
    // Unlike prepareNumber, the bitmap functions throw on a non-digit instead of falling back to
    // zeros.
    EXPECT_THROW(Ean13Bitmap("40063813339x1"), ValueError);
    EXPECT_THROW(Ean8Bitmap("1234567+"), ValueError);
}

TEST(BarcodeEan, GlyphsDrawTheSymbolWithItsQuietZones)
{
    // The bars of the bar-font text are the standard's modules between the quiet zones.
    const Modules m13 = eanModules(Ean13("4006381333931"));
    // 11 quiet modules, 95 for the symbol and 7 quiet modules make 113.
    ASSERT_EQ(m13.size(), 113u);
    EXPECT_EQ(m13.substr(11, 95), Ean13Bitmap("4006381333931").to_string());
    EXPECT_EQ(m13.substr(0, 11), std::string(11, '0'));
    EXPECT_EQ(m13.substr(106), std::string(7, '0'));
    const Modules m8 = eanModules(Ean8("9638507"));
    ASSERT_EQ(m8.size(), 81u);
    EXPECT_EQ(m8.substr(7, 67), Ean8Bitmap("96385074").to_string());

    EXPECT_EQ(eanGlyph('4').digit, '4');
    EXPECT_EQ(eanGlyph('K').digit, '0');
    EXPECT_EQ(eanGlyph('j').modules, "1110100");
    EXPECT_EQ(eanGlyph('*').digit, 0);
    EXPECT_THROW(eanGlyph('U'), ValueError);
}
