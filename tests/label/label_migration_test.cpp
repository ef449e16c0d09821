/*
 * Checks the migration of stored label descriptions, JSON arrays of entries, by comparing whole
 * texts and not parsed values. Three outcomes are covered: an older form is written anew in full,
 * a current one comes back byte for byte, and one that cannot be migrated comes back untouched
 * with a single warning. The font map and the building blocks for entries are shared by the tests,
 * and the log is caught in a memory handler where warnings are counted.
 */
#include "base/log.h"
#include "label/description/label_migration.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace dravo::label {
namespace {

// "Helvetica" maps to itself on purpose: finding a font in the map counts as a change even when
// the name stays the same. "Courier" is left out, so the cases that use it are not touched by the
// font rule.
const std::map<std::string, std::string> kFontMap = {
    {"arialbd", "Helvetica-Bold"},
    {"Helvetica", "Helvetica"},
};

std::string migrate(const std::string& text)
{
    // No origin is passed, so a warning from here describes the design as "given as text"; the
    // last test passes one.
    return updateLabelDescription(text, kFontMap);
}

// A "#Label" entry and a position in their current form, the same in old and new texts.
const std::string kLabel = R"({"type": "#Label", "form": {"label_page_format": "pt", )"
                           R"("label_resolution": "600", "label_mirror": "NO"}, )"
                           R"("position": {"left": 0, "top": 0, "width": 100, "height": 100}})";
// A bare member without braces, to be spliced into an entry after its form. All four numbers are
// in range, so the position rule leaves it alone.
const std::string kAt = R"("position": {"left": 10, "top": 20, "width": 30, "height": 40})";

// A current description with one box at `position`.
std::string boxAt(const std::string& position)
{
    // The spacing after commas and colons is that of the written form, so the same helper can
    // build both the input and the expected output.
    return "[" + kLabel + R"(, {"type": "box", "form": {}, "position": )" + position + "}]";
}

// The rule is printed when a comparison fails, as the texts alone are hard to tell apart.
struct Case {
    const char* rule;
    std::string old;
    std::string migrated;
};

// One change anywhere causes the whole text to be written again, so every expected text is in the
// written form, even where the input was spaced differently. Added members go to the end of their
// object, while a replaced one keeps its place: "bitmap" stays before "x" when the form had one,
// and follows it when it had none.
TEST(LabelMigration, BringsOlderFormsToTheCurrentOne)
{
    // A "#Label" without a form gets the number 600 as its resolution, one whose form lacks only
    // some settings gets the string "600". Position values are judged one by one: height 150 stays
    // and 151 becomes 100, left 100.5 becomes 0, and true and NaN pass. readOnly is converted only
    // in objects directly inside the form, not deeper or in lists: YES becomes READONLY, NO
    // becomes TEXT, and NUMBER, HIDDEN and DATE keep their names. Where a fieldType already
    // exists, the converted value overrides it.
    const Case cases[] = {
        {"an empty design", R"([{"type": "#Label"}])",
         R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_mirror": "NO", )"
         R"("label_resolution": 600}, "position": {"top": 0, "left": 0, "width": 100, )"
         R"("height": 100}}])"},
        {"page settings added after the stored ones",
         R"([{"type":"#Label","form":{"name":"x","label_page_format":"mm"},)"
         R"("position":{"left":0,"top":0,"width":100,"height":100}}])",
         R"([{"type": "#Label", "form": {"name": "x", "label_page_format": "mm", )"
         R"("label_resolution": "600", "label_mirror": "NO"}, "position": {"left": 0, "top": 0, )"
         R"("width": 100, "height": 100}}])"},
        {"positions out of range take the default",
         boxAt(R"({"top": 10, "left": -5, "width": 150, "height": 151})"),
         boxAt(R"({"top": 10, "left": -5, "width": 150, "height": 100})")},
        {"null, fractions and far too large",
         boxAt(R"({"top": null, "left": 100.5, "width": 1000, "height": 150})"),
         boxAt(R"({"top": 0, "left": 0, "width": 100, "height": 150})")},
        {"booleans and NaN pass, infinity and huge integers do not",
         boxAt(R"({"left": true, "top": NaN, "width": Infinity, )"
               R"("height": 123456789012345678901234})"),
         boxAt(R"({"left": true, "top": NaN, "width": 100, "height": 100})")},
        {"an entry without position", "[" + kLabel + R"(, {"type": "box", "form": {"w": 1}}])",
         "[" + kLabel +
             R"(, {"type": "box", "form": {"w": 1}, "position": )"
             R"({"top": 0, "left": 0, "width": 100, "height": 100}}])"},
        {"kind text becomes field, its font mapped in the same pass",
         "[" + kLabel + R"(, {"type": "text", "form": {"font": "arialbd", "size": "12"}, )" + kAt +
             "}]",
         "[" + kLabel +
             R"(, {"type": "field", "form": {"font": "Helvetica-Bold", "size": "12"}, )" + kAt +
             "}]"},
        {"a font mapped to itself still rewrites",
         R"([{"type":"multi","form":{"font":"Helvetica"},"position":)"
         R"({"left":1,"top":2,"width":3,"height":4}}])",
         R"([{"type": "multi", "form": {"font": "Helvetica"}, "position": )"
         R"({"left": 1, "top": 2, "width": 3, "height": 4}}])"},
        {"a bitmap mapping replaces the bitmap in its place",
         "[" + kLabel +
             R"(, {"type": "bitmap", "form": {"mapping": {"a": "g1"}, "bitmap": "B", )"
             R"("x": 1}, )" +
             kAt + "}]",
         "[" + kLabel +
             R"(, {"type": "bitmap", "form": {"bitmap": {"type": "dynamic", )"
             R"("mapping": {"a": "g1"}}, "x": 1}, )" +
             kAt + "}]"},
        {"a bitmap mapping without a bitmap",
         "[" + kLabel + R"(, {"type": "bitmap", "form": {"mapping": [1, 2], "x": 1}, )" + kAt +
             "}]",
         "[" + kLabel +
             R"(, {"type": "bitmap", "form": {"x": 1, "bitmap": {"type": "dynamic", )"
             R"("mapping": [1, 2]}}, )" +
             kAt + "}]"},
        {"prices get their decimal point unless they have one",
         "[" + kLabel + R"(, {"type": "price", "form": {"font": "Courier"}, )" + kAt +
             R"(}, {"type": "price", "form": {"printDecimalPoint": "NO", "font": "Courier"}, )" +
             kAt + "}]",
         "[" + kLabel +
             R"(, {"type": "price", "form": {"font": "Courier", )"
             R"("printDecimalPoint": "YES"}, )" +
             kAt +
             R"(}, {"type": "price", "form": {"printDecimalPoint": "NO", )"
             R"("font": "Courier"}, )" +
             kAt + "}]"},
        {"readOnly of the form's data references becomes fieldType",
         "[" + kLabel +
             R"(, {"type": "box", "form": {)"
             R"("data": {"type": "static", "value": "x", "readOnly": "YES"}, )"
             R"("a": {"fieldType": "X", "readOnly": "NUMBER"}, )"
             R"("b": {"readOnly": "HIDDEN", "name": "n"}, "c": {"readOnly": "NO"}, )"
             R"("d": {"readOnly": "DATE"}, "deep": {"inner": {"readOnly": "YES"}}, )"
             R"("list": [{"readOnly": "YES"}]}, )" +
             kAt + "}]",
         "[" + kLabel +
             R"(, {"type": "box", "form": {)"
             R"("data": {"type": "static", "value": "x", "fieldType": "READONLY"}, )"
             R"("a": {"fieldType": "NUMBER"}, "b": {"name": "n", "fieldType": "HIDDEN"}, )"
             R"("c": {"fieldType": "TEXT"}, "d": {"fieldType": "DATE"}, )"
             R"("deep": {"inner": {"readOnly": "YES"}}, "list": [{"readOnly": "YES"}]}, )" +
             kAt + "}]"},
        {"every entry is rewritten: escapes, reals and integers in the written form",
         R"([{"type":"#Label"},{"type":"box","form":{"name":"Gr\u00FC\u00dfe €😀)"
         "\x7f\\t/\\/\\\\\\\"\",\"r\":[50.0,1e16,0.00001,2.5E3,-0.0,1E400],"
         R"("i":[12345678901234567890123,-0]},"position":{"left":0,"top":0,"width":1,"height":2}}])",
         R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_mirror": "NO", )"
         R"("label_resolution": 600}, "position": {"top": 0, "left": 0, "width": 100, )"
         R"("height": 100}}, {"type": "box", "form": {"name": "Gr\u00fc\u00dfe \u20ac)"
         R"(\ud83d\ude00\u007f\t//\\\"", "r": [50.0, 1e+16, 1e-05, 2500.0, -0.0, Infinity], )"
         R"("i": [12345678901234567890123, 0]}, "position": {"left": 0, "top": 0, "width": 1, )"
         R"("height": 2}}])"},
    };
    // Compared as text, so member order, spacing, escapes and number forms all count, and not just
    // the values.
    for (const Case& c : cases)
        EXPECT_EQ(migrate(c.old), c.migrated) << c.rule;
}

TEST(LabelMigration, ACurrentDescriptionComesBackAsTheVeryText)
{
    // The empty array, object and string hold nothing to migrate and pass; the next test shows
    // that a filled object or string fails. A font that is the number 5 and a type that is the
    // number 7 match no rule and are kept. 1E2 and 100.00 are whole numbers in another spelling,
    // so the position rule accepts them.
    const std::string cases[] = {
        "[]",
        "{}",
        R"("")",
        // Spacing, escapes and number forms that a rewrite would change.
        "[ {\"type\":\"#Label\",\"form\":{\"label_page_format\":\"pt\",\"label_resolution\":600,"
        "\"label_mirror\":\"NO\",\"name\":\"Gr\\u00FC\xC3\x9F\xC3\xA9 \\/\"},\n"
        "  \"position\":{\"left\":0,\"top\":0,\"width\":1E2,\"height\":100.00}},\n"
        "  {\"type\":\"field\",\"form\":{\"font\":\"Courier\",\"data\":{\"fieldType\":\"TEXT\"}},"
        "\"position\":{\"left\":-5,\"top\":100,\"width\":150,\"height\":150}},"
        "{\"type\":\"price\",\"form\":{\"font\":5,\"printDecimalPoint\":\"NO\"},"
        "\"position\":{\"left\":0,\"top\":0,\"width\":1,\"height\":1}},"
        "{\"type\":7,\"form\":{},\"position\":{\"left\":0,\"top\":0,\"width\":1,\"height\":1}} ]",
        // Only the mirror setting is missing: added, but not worth a rewrite.
        R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_resolution": "300"},)"
        R"( "position": {"left": 0, "top": 0, "width": 100, "height": 100}}])",
    };
    for (const std::string& text : cases)
        EXPECT_EQ(migrate(text), text);
}

// Migration is all or nothing: the first entry's changes must be dropped when a later entry fails,
// or a design would be left half in the old form and half in the new.
TEST(LabelMigration, AFailureAnywhereLeavesTheWholeTextAndIsWarnedOfOnce)
{
    // Every array case begins with an entry that would be rewritten on its own.
    const std::string head = R"([{"type": "#Label"}, )";
    // Missing and malformed are different things here. An entry without a position gets the
    // default, but a position that lacks its height fails; a null coordinate is replaced, but "10"
    // as a string fails; a "#Label" without a form is filled in, but one whose form is null fails.
    // A byte order mark before the array is not skipped. Several entries also lack a position,
    // which on its own would be repaired, so the failure comes from the font or the readOnly
    // value.
    const std::string cases[] = {
        "not json",
        "\xEF\xBB\xBF[{\"type\": \"#Label\"}]",
        R"({"type": "#Label"})",
        R"("abc")",
        "5",
        "null",
        head + "1]",
        head + R"({"form": {}}])",
        head + R"({"type": "box", "position": {"left": 0, "top": 0, "width": 1, "height": 1}}])",
        head + R"({"type": "box", "form": "x"}])",
        head + R"({"type": "#Label", "form": null}])",
        head + R"({"type": "field", "form": {"size": 1}}])",
        head + R"({"type": "price", "form": {"font": ["Courier"]}}])",
        head + R"({"type": "text", "form": {"font": {"name": "Courier"}}}])",
        head + R"({"type": "box", "form": {}, "position": [0, 0, 100, 100]}])",
        head + R"({"type": "box", "form": {}, "position": {"left": 0, "top": 0, "width": 1}}])",
        head + R"({"type": "box", "form": {}, "position": )"
               R"({"left": "10", "top": 0, "width": 1, "height": 1}}])",
        head + R"({"type": "box", "form": {}, "position": )"
               R"({"left": 0, "top": {}, "width": 1, "height": 1}}])",
        head + R"({"type": "box", "form": {"d": {"readOnly": "MAYBE"}}}])",
        head + R"({"type": "box", "form": {"d": {"readOnly": 1}}}])",
    };
    for (const std::string& text : cases) {
        // A new handler for each text, so that the count below covers this text alone.
        // ScopedLogHandler ends with the loop body and must not outlive its turn.
        auto memory = std::make_shared<base::MemoryLogHandler>();
        base::ScopedLogHandler scoped(memory);
        EXPECT_EQ(migrate(text), text);
        // The description is its maker's to mend, and read again on every use: one warning,
        // not the whole text on every read.
        EXPECT_EQ(migrate(text), text);
        const auto records = memory->records();
        // Two calls and one record: the second call is silent, yet still returns the text
        // unchanged.
        ASSERT_EQ(records.size(), 1u) << text;
        EXPECT_EQ(records[0].logger, "tryupdate");
        EXPECT_EQ(records[0].level, base::LogLevel::Warning);
        EXPECT_NE(records[0].message.find("given as text"), std::string::npos);
        // Only the long array texts are searched for. One as short as "5" could turn up in a
        // message by chance.
        if (text.starts_with(head)) {
            EXPECT_EQ(records[0].message.find(text), std::string::npos) << records[0].message;
        }
    }
}

// With an origin the once-only rule goes by design and version, not by text: all five calls pass
// the same text, and the second version still gets a warning of its own.
TEST(LabelMigration, AStoredDesignThatFailsIsNamedOncePerVersion)
{
    // A field without a font, as designers once wrote them.
    const std::string text =
        R"([{"type": "#Label"}, {"type": "field", "form": {"name": "T"}, )" + kAt + "}]";
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // The two versions differ only in their last second, the smallest step the stored time can
    // show.
    const DescriptionOrigin first{.design = "d-17", .version = "2026-01-02 03:04:05"};
    const DescriptionOrigin second{.design = "d-17", .version = "2026-01-02 03:04:06"};
    for (const DescriptionOrigin* origin : {&first, &first, &first, &second, &second})
        EXPECT_EQ(updateLabelDescription(text, kFontMap, *origin), text);
    const auto records = memory->records();
    // Three calls for the first version and two for the second give one record each.
    ASSERT_EQ(records.size(), 2u) << memory->text();
    for (const auto& record : records) {
        EXPECT_EQ(record.level, base::LogLevel::Warning);
        // The search text stops before the last digit, so that it fits both 03:04:05 and 03:04:06.
        EXPECT_NE(record.message.find("Design d-17 (stored 2026-01-02 03:04:0"), std::string::npos)
            << record.message;
        // The entry at fault and what it lacks.
        EXPECT_NE(record.message.find(R"(entry 1 (field): no member "font")"), std::string::npos)
            << record.message;
    }
}

} // namespace
} // namespace dravo::label
