/*
 * Checks the encoder from a digit string to its element widths, its 96 modules and its glyph text,
 * and back from glyphs to modules. One encoder object is reused within a test: each successful
 * encodeSymbol replaces the stored number, widths and modules, while a failed one must leave them
 * as they were.
 */
#include "barcode/rss14.h"
#include "base/error.h"

#include <gtest/gtest.h>

using namespace dravo::barcode;
using dravo::base::RangeError;
using dravo::base::ValueError;

TEST(BarcodeRss14, WorkedExamples)
{
    Rss14 encoder;
    // The widths alternate light and dark, starting light, and add up to 2+16+15+15+15+15+16+2 =
    // 96 modules. Six modules make one glyph, hence 16 glyphs.
    EXPECT_EQ(encoder.encodeSymbol("00000000000000"), "VIBH+X8qqwF/3f7V");
    EXPECT_EQ(encoder.symbol(), "11"
                                "11112181"
                                "38211"
                                "72111111"
                                "11111127"
                                "11913"
                                "18121111"
                                "11");
    EXPECT_EQ(encoder.nr(), "00000000000000");
    EXPECT_EQ(encoder.modules().size(), 96u);

    // The blank inside the text is a glyph of six light modules, cut from the 9 wide light
    // element, so it must not be trimmed or split on.
    EXPECT_EQ(encoder.encodeSymbol("01234567890128"), "URBc Xc6m7l/HGmd");
    EXPECT_EQ(encoder.symbol(), "11"
                                "11313151"
                                "13911"
                                "31323111"
                                "12213132"
                                "11733"
                                "32112223"
                                "11");
}

TEST(BarcodeRss14, CheckDigitIsDroppedUnreadAndTheNumberIsReadAsInteger)
{
    Rss14 encoder;
    const std::string zeros = encoder.encodeSymbol("00000000000000");
    // The last character goes first, whatever it is: "-07" leaves "-0", which is zero and so not
    // negative.
    for (std::string_view same :
         {"00000000000009", "0000000000001", " 0 5", "+0000000000000x", "-07"})
        EXPECT_EQ(encoder.encodeSymbol(same), zeros) << same;
    EXPECT_EQ(encoder.encodeSymbol(" +0123456789012 8"), encoder.encodeSymbol("01234567890128"));
}

TEST(BarcodeRss14, RefusesWhatNoSymbolCarries)
{
    Rss14 encoder;
    const std::string before = encoder.encodeSymbol("01234567890128");
    for (std::string_view text : {"", "5", "12a45", "1 23", "+", "-+12", "0x12"})
        EXPECT_THROW(encoder.encodeSymbol(text), ValueError) << text;
    // More than 13 digits before the check digit would reach the linkage flag and scan as
    // another GTIN; a sign makes the value negative.
    for (std::string_view text :
         {"123456789012345", "205850677039280", "-12345678901231", "99999999999999999999999999990"})
        EXPECT_THROW(encoder.encodeSymbol(text), RangeError) << text;
    EXPECT_EQ(encoder.nr(), "01234567890128") << "a failed call keeps the last symbol";
    EXPECT_EQ(Rss14::stringify(encoder.symbol()), before);
    // Dropping the last digit leaves 9999999999999, the largest value of 13 digits, which is still
    // accepted.
    EXPECT_EQ(encoder.encodeSymbol("99999999999999").size(), 16u);
}

TEST(BarcodeRss14, Stringify)
{
    EXPECT_EQ(Rss14::stringify(""), "");
    // Eight widths of 1 give 01010101: 010101 is V, the remaining 01 is filled up to 010000, which
    // is Q, and blanks complete the group of four glyphs.
    EXPECT_EQ(Rss14::stringify("11111111"), "VQ  ");
    EXPECT_EQ(Rss14::stringify("8"), "    ");
    EXPECT_EQ(Rss14::stringify("1012"), "M   "); // a width 0 still changes the colour
    EXPECT_THROW(Rss14::stringify("12x"), ValueError);
}

TEST(BarcodeRss14, GlyphsGiveBackTheModules)
{
    Rss14 encoder;
    const std::string text = encoder.encodeSymbol("01234567890128");
    const Modules m = dataBarModules(text);
    ASSERT_EQ(m.size(), 96u);
    EXPECT_EQ(m, encoder.modules());
    EXPECT_EQ(dataBarGlyph(' '), "000000");
    EXPECT_EQ(dataBarGlyph('/'), "111111");
    EXPECT_EQ(dataBarGlyph('V'), "010101");
    EXPECT_THROW(dataBarGlyph('='), ValueError);
    EXPECT_THROW(dataBarGlyph('#'), ValueError);
}
