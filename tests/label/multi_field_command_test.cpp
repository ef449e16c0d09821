// The multi-line text command: its form, how it reads its settings and hands its value, plain
// or as markup, to the multi-line layout, and the hyphenation languages it offers. Placements
// are drawn at 72 dots per inch, where a printer dot is one point.
#include "base/error.h"
#include "command_sheet.h"
#include "label/text/hyphenation_languages.h"
#include "label/text/multi_field_command.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

using base::Json;

// A command entry of kind "multi" in the box 40..360 × 100..180 of a 400 × 200 label, its
// data the static `value`, with `more` form settings (JSON members, each with a leading
// comma).
std::string entry(std::string_view value, std::string_view more = "")
{
    // The position is in percent of the label: left 10 of 400 is 40, width 80 adds 320 and ends at
    // 360; top 10 and height 40 of 200 leave 180 down to 100. `value` goes in as JSON text, so a
    // caller passes the quotes with it. `more` lands behind the closed "data" object but still
    // inside "form". The line breaks in the raw string fall between JSON members, where they are
    // plain white space.
    return std::string(R"({"type": "multi", "position": {"left": 10, "top": 10, "width": 80,
        "height": 40}, "form": {"fontSize": "12", "align": "NW", "justify": "LEFT",
        "data": {"type": "static", "value": )") +
           std::string(value) + "}" + std::string(more) + "}}";
}

// `text` and `fonts` are what the PDF tools read back from the finished file; `pdf` keeps the
// bytes, so that a test can reopen them for word boxes or a rendered picture.
struct Printed {
    std::string text, fonts, pdf;
};

// Nothing is caught here: an exception from adding or drawing the command reaches the caller,
// which the tests of failing settings rely on.
Printed printed(std::string_view value, std::string_view more = "")
{
    testing::CommandSheet sheet(400, 200, {}, 72);
    sheet.add<MultiFieldCommand>(entry(value, more));
    Printed p;
    p.pdf = sheet.pdf();
    testing::PdfFile file(p.pdf);
    p.text = file.text();
    p.fonts = file.fonts();
    return p;
}

TEST(MultiFieldCommand, DeclaresItsFieldsAfterThoseOfItsMixins)
{
    CommandForms forms;
    std::vector<std::string> names;
    // The names are collected in the order in which the form yields them, since that order is what
    // the test compares.
    for (const auto& [name, field] : forms.of<MultiFieldCommand>().fields())
        names.push_back(name);
    const std::vector<std::string> tail{"direction",    "color",        "font",
                                        "fontsize_set", "minFontSize",  "fontSize",
                                        "underline",    "align",        "data",
                                        "justify",      "markupUsed",   "multifield_options_set",
                                        "numColumns",   "dictLanguage", "listStart"};
    // With fewer names than the tail holds, `names.end() - tail.size()` would point before the
    // beginning, so this has to stop the test.
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - tail.size(), names.end()), tail);
    MultiFieldCommand command(forms);
    // The defaults are JSON strings, the number of columns included: "1", not 1.
    EXPECT_EQ(command.get("justify"), Json("BLOCK"));
    EXPECT_EQ(command.get("numColumns"), Json("1"));
    EXPECT_EQ(command.get("markupUsed"), Json("NO"));
    EXPECT_TRUE(command.isMultiLineText());
}

TEST(MultiFieldCommand, ValueIsLaidOutFromTheTopOfTheBox)
{
    const Printed p = printed(R"("Hello world")");
    EXPECT_NE(p.text.find("Hello world"), std::string::npos) << p.text;
    // Two lines of 14.4 points, drawn 15 apart in whole printer dots of a point, at the top of
    // a box 80 high: up by 80 - 30, then to the first baseline 30 - 12 below the block's top.
    testing::CommandSheet reference(400, 200, {}, 72);
    reference.canvas().setFont("Helvetica", 12);
    reference.canvas().drawString(40, 100 + 50 + 18, "Hello");
    // The reference goes through the same PDF reader as the field, so both tops are derived from
    // their baselines by the same font metrics. The expected baseline is 168.
    const auto expected = testing::PdfFile(reference.canvas().getpdfdata()).words();
    const auto found = testing::PdfFile(p.pdf).words();
    ASSERT_FALSE(found.empty());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(found[0].text, "Hello");
    EXPECT_NEAR(found[0].xMin, 40, 1e-3);
    EXPECT_NEAR(found[0].yMin, expected[0].yMin, 1e-3);
}

TEST(MultiFieldCommand, MarkupOnlyWhenAskedForExactly)
{
    const Printed bold = printed(R"("plain <bold>strong</bold>")", R"(, "markupUsed": "YES")");
    EXPECT_NE(bold.fonts.find("Helvetica-Bold"), std::string::npos) << bold.fonts;
    EXPECT_EQ(bold.text.find("<bold>"), std::string::npos) << bold.text;
    // The value is compared with its case: for "yes" and "Yes" the tags are printed as literal
    // text, just as for "NO".
    for (const char* other : {"yes", "Yes", "NO"}) {
        const Printed p = printed(R"("plain <bold>strong</bold>")",
                                  std::string(R"(, "markupUsed": ")") + other + "\"");
        EXPECT_NE(p.text.find("<bold>strong</bold>"), std::string::npos) << other;
    }
    // Markup that is not well-formed fails the field.
    EXPECT_THROW(printed(R"("a & b")", R"(, "markupUsed": "YES")"), base::ParseError);
}

TEST(MultiFieldCommand, EmptyValuesAndEmptyMarkupDrawNothing)
{
    // The third value is not empty as a string, but its markup holds no text, so it must end up
    // like the empty ones.
    const std::pair<const char*, const char*> cases[] = {
        {R"("")", ""},
        {R"("")", R"(, "markupUsed": "YES")"},
        {R"("<bold></bold>")", R"(, "markupUsed": "YES")"},
    };
    for (const auto& [value, more] : cases) {
        // Declared outside the assertion because the macro runs its statement in a block of its
        // own, and the result is needed after it.
        Printed p;
        ASSERT_NO_THROW(p = printed(value, more)) << value << more;
        EXPECT_TRUE(testing::PdfFile(p.pdf).words().empty()) << value << more;
    }
}

TEST(MultiFieldCommand, AWordWiderThanTheBoxIsCutAtItsEdge)
{
    // At its minimum size the word cannot shrink; the box (40..360 across) clips it.
    const Printed p = printed(R"("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW")",
                              R"(, "minFontSize": "12")");
    // At 72 dots per inch a pixel is one point, and rows count from the top: the box 100..180 of a
    // label 200 high covers rows 20 to 99.
    const testing::Picture picture(testing::PdfFile(p.pdf).render(1, 72));
    bool inside = false, outside = false;
    for (int y = 20; y < 100; ++y) {
        // Columns 358 to 361 are left out on purpose, as a smoothed edge may darken pixels on
        // either side of 360.
        for (int x = 340; x < 358; ++x)
            inside = inside || picture.dark(x, y);
        for (int x = 362; x < picture.width(); ++x)
            outside = outside || picture.dark(x, y);
    }
    // Without ink inside the box, a blank page would pass the check that nothing lies outside it.
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);
}

TEST(MultiFieldCommand, SettingsAreReadStrictly)
{
    struct Case {
        const char* more;
        bool fails;
    };
    // A column count given as a string must be a whole number, with blanks and leading zeros
    // allowed, while a JSON number may have a fraction. "0" passes because the layout uses at
    // least one column. An unknown "justify" is laid out as LEFT, and an unknown language means no
    // hyphenation. The "fontSize" cases repeat a member that `entry` has already written and count
    // on the later one being taken.
    const Case cases[] = {
        {R"(, "numColumns": "3")", false},     {R"(, "numColumns": "03")", false},
        {R"(, "numColumns": " 3 ")", false},   {R"(, "numColumns": 3.9)", false},
        {R"(, "numColumns": "0")", false},     {R"(, "numColumns": "3.0")", true},
        {R"(, "numColumns": "2.5")", true},    {R"(, "numColumns": "")", true},
        {R"(, "minFontSize": "4.5")", false},  {R"(, "minFontSize": "")", true},
        {R"(, "minFontSize": "abc")", true},   {R"(, "fontSize": "nan")", true},
        {R"(, "fontSize": "inf")", true},      {R"(, "fontSize": "0")", true},
        {R"(, "justify": "SIDEWAYS")", false}, {R"(, "dictLanguage": "xx")", false},
    };
    for (const Case& c : cases) {
        if (c.fails)
            EXPECT_THROW(printed(R"("some words")", c.more), base::ValueError) << c.more;
        else
            EXPECT_NO_THROW(printed(R"("some words")", c.more)) << c.more;
    }
}

TEST(MultiFieldCommand, ASheetOfBlocksInEveryDirection)
{
    testing::CommandSheet sheet(400, 300);
    // The doubled backslash leaves `\n` as a JSON escape, which the parser turns into the line
    // feed between two paragraphs; a raw line feed is not allowed inside a JSON string.
    const char* text =
        "Etiketten werden aus Daten erzeugt und an Drucker geschickt.\\nZweiter Absatz";
    auto add = [&](const char* position, const char* more) {
        sheet.add<MultiFieldCommand>(std::string(R"({"type": "multi", "position": )") + position +
                                     R"(, "form": {"fontSize": "14", "align": "NW",
            "data": {"type": "static", "value": ")" +
                                     text + "\"}" + more + "}}");
    };
    // The five boxes keep 2 percent between them, so that turned blocks do not overlap: 2 + 47
    // ends at 49 and the next starts at 51; in the lower row 2 + 30 ends at 32, then 34 to 64,
    // then 66 to 98.
    add(R"({"left": 2, "top": 2, "width": 47, "height": 30})", R"(, "justify": "LEFT")");
    add(R"({"left": 51, "top": 2, "width": 47, "height": 30})",
        R"(, "justify": "RIGHT", "direction": "180", "color": "AA0000")");
    add(R"({"left": 2, "top": 34, "width": 30, "height": 64})",
        R"(, "justify": "BLOCK", "direction": "90", "dictLanguage": "de")");
    // The one list on the sheet: its two paragraphs give the markers "1." and "2." looked for
    // below.
    add(R"({"left": 34, "top": 34, "width": 30, "height": 64})",
        R"(, "justify": "CENTER", "direction": "270", "listStart": "1")");
    add(R"({"left": 66, "top": 34, "width": 32, "height": 64})",
        R"(, "justify": "BLOCK", "numColumns": "2", "fontSize": "11", "minFontSize": "6",
            "underline": "YES")");
    const testing::PdfFile pdf(sheet.pdf());
    // The picture is written just when the variable names a directory, for looking at by eye.
    // Without `overwrite_existing` a second run would throw on the picture left by the first.
    if (const char* dir = std::getenv("DRAVO_SHEET_DIR"))
        std::filesystem::copy_file(pdf.render(1, 150),
                                   std::filesystem::path(dir) / "multi-line-commands.png",
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string all = pdf.text();
    for (const char* word : {"Etiketten", "Drucker", "Absatz", "1.", "2."})
        EXPECT_NE(all.find(word), std::string::npos) << word << "\n" << all;
}

TEST(HyphenationLanguages, TheChoiceListSortsByDisplayText)
{
    EXPECT_EQ(hrLanguages().size(), 65u);
    // The leading blank of " None" sorts it before every letter. The order follows the display
    // text, not the code: "en_US" comes before "de" because English precedes German. A code
    // without a known name is shown as it stands.
    const LanguageChoices expected{{"", " None"},
                                   {"en_US", "English (US)"},
                                   {"de", "German"},
                                   {"de_DE", "German (DE)"},
                                   {"xx_YY", "xx_YY"}};
    EXPECT_EQ(getLanguages({"de_DE", "xx_YY", "en_US", "de"}), expected);
    EXPECT_EQ(getLanguages({}), (LanguageChoices{{"", " None"}}));
    // What follows the language code is put in parentheses unchanged, script and region together,
    // and sorts with the rest: GB, Latn_GB, Latn_US, US. "nb_NO" stands under N for Norwegian,
    // with its region in a second pair.
    const LanguageChoices english{{"", " None"},
                                  {"en_GB", "English (GB)"},
                                  {"en_Latn_GB", "English (Latn_GB)"},
                                  {"en_Latn_US", "English (Latn_US)"},
                                  {"en_US", "English (US)"},
                                  {"nb_NO", "Norwegian (Bokmal) (NO)"},
                                  {"sr_Latn", "Serbian (Latn)"}};
    EXPECT_EQ(getLanguages({"sr_Latn", "en_US", "nb_NO", "en_Latn_US", "en_GB", "en_Latn_GB"}),
              english);
}

TEST(HyphenationLanguages, TheInstalledDictionariesAreOffered)
{
    // The list depends on the dictionaries installed where the test runs; the codes checked below
    // have to be among them.
    const LanguageChoices& offered = dictLanguages();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), (std::pair<std::string, std::string>{"", " None"}));
    for (const char* code : {"de", "de_DE", "en", "en_US", "en_GB"})
        EXPECT_NE(std::find_if(offered.begin(), offered.end(),
                               [&](const auto& c) { return c.first == code; }),
                  offered.end())
            << code;
}

} // namespace
} // namespace dravo::label
