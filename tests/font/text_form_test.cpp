#include "base/text.h"
#include "font/text_form.h"

#include <gtest/gtest.h>

namespace dravo::font {
namespace {

std::u32string u(std::string_view s)
{
    return base::toUtf32(s);
}

TEST(TextForm, DirectionScanCountsFiveClasses)
{
    const struct {
        const char* text;
        bool arabic, bidi;
    } cases[] = {
        {"Latin 123", false, false},   {"שלום", false, true},
        {"abc \u200F", false, true},   // right-to-left mark
        {"abc \u2067x", false, false}, // an isolate does not count
        {"\u0663\u0664", true, true},  // Arabic-Indic digits
        {"مرحبا", true, true},
    };
    for (const auto& c : cases) {
        const TextDirection d = scanDirection(u(c.text));
        EXPECT_EQ(d.isArabic, c.arabic) << c.text;
        EXPECT_EQ(d.isBidi, c.bidi) << c.text;
    }
}

TEST(TextForm, DisplayFormReordersAndShapes)
{
    EXPECT_EQ(displayForm(u("Latin text")), u("Latin text"));
    EXPECT_EQ(displayForm(u("שלום")), u("םולש"));
    // A right-to-left paragraph: the Latin word keeps its own order, placed at the left.
    EXPECT_EQ(displayForm(u("שלום abc")), u("abc םולש"));
    // Mirrored brackets in right-to-left text.
    EXPECT_EQ(displayForm(u("(שלום)")), u("(םולש)"));
    const std::u32string arabic = displayForm(u("لا"));
    ASSERT_EQ(arabic.size(), 1u); // lam-alef ligature
    EXPECT_EQ(arabic[0], U'\uFEFB');
    EXPECT_EQ(textOfGlyph(U'\uFEFB'), u("لا"));
    const std::u32string word = displayForm(u("بيت"));
    ASSERT_EQ(word.size(), 3u);
    EXPECT_EQ(word[0], U'\uFE96'); // final teh, drawn leftmost
    EXPECT_EQ(word[2], U'\uFE91'); // initial beh
}

TEST(TextForm, OnlyRightToLeftLigaturesNeedTheirTextGiven)
{
    const struct {
        char32_t glyph;
        std::optional<std::u32string> text;
    } cases[] = {
        {U'\uFEFB', U"\u0627\u0644"},             // lam-alef, its letters reversed
        {U'\uFEF8', U"\u0623\u0644"},             // lam with hamza-alef, final form
        {U'\uFDF2', U"\u0647\u0644\u0644\u0627"}, // the ligature of "الله"
        {U'\uFE8E', std::nullopt},                // one letter (final alef)
        {U'\uFC5E', std::nullopt},                // marks on a space: nothing right to left
        {U'\uFB01', std::nullopt},                // a Latin ligature
        {U'\u05E9', std::nullopt},
        {U'a', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractedText(c.glyph), c.text) << static_cast<unsigned>(c.glyph);
}

} // namespace
} // namespace dravo::font
