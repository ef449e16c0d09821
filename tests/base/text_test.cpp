/*
 * Checks text, clock and digest helpers against fixed expected values: percent, Base64, HTML and
 * script escapes, UTF-8 checks and conversion, formatting, date text, UUIDs and the printing of
 * doubles. The tests share no state, and the tables of cases name the failing input in the
 * message.
 */
#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <utility>

using namespace dravo::base;

TEST(Text, PercentDecoding)
{
    // Escapes decode whatever the case of their hex digits, while %zz and the cut-off %4 stay as
    // written.
    EXPECT_EQ(percentDecode("a%2Fb%2e%2E%zz%4"), "a/b..%zz%4");
    EXPECT_EQ(percentDecode("a+b%20c", true), "a b c");
    EXPECT_EQ(percentDecode("a+b"), "a+b");
    EXPECT_EQ(percentEncode("a b/é", "/"), "a%20b/%C3%A9");
}

TEST(Text, Utf8Validation)
{
    EXPECT_TRUE(isValidUtf8("plain é € 😀"));
    // In order: a slash overlong in two and in three bytes, a surrogate, a value past U+10FFFF, a
    // lone continuation byte and a sequence cut short.
    for (const char* bad :
         {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    EXPECT_EQ(toUtf8(toUtf32("aé😀")), "aé😀");
}

TEST(Text, Base64BothAlphabets)
{
    // The length is given because the third byte is NUL. The first three bytes encode to +/8A,
    // which uses both characters that differ between the alphabets.
    std::string bytes("\xfb\xff\x00x", 4);
    EXPECT_EQ(base64Encode(bytes), "+/8AeA==");
    EXPECT_EQ(base64Decode("+/8AeA=="), bytes);
    EXPECT_EQ(base64Decode("-_8AeA"), bytes);
    EXPECT_THROW(base64Decode("a*b"), ValueError);
}

TEST(Text, HtmlEscape)
{
    EXPECT_EQ(htmlEscape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
    EXPECT_EQ(scriptStringEscape("it's \"a\\b\"</script>\r\nGrüße"),
              "it\\x27s \\x22a\\x5cb\\x22\\x3c/script\\x3e\\x0d\\x0aGrüße");
}

TEST(Text, Format)
{
    EXPECT_EQ(format("{} of {:>3} {:.2f} {}", "one", 7, 2.5, true), "one of   7 2.50 true");
    EXPECT_THROW(format("{} {}", 1), ValueError);
}

TEST(Clock, TextFormsCutToSecondsOnRead)
{
    DateTime t = DateTime::fromParts(2021, 2, 5, 14, 3, 9, 123456);
    EXPECT_EQ(t.toText(), "2021-02-05 14:03:09.123456");
    EXPECT_EQ(DateTime::fromParts(2021, 2, 5, 14, 3, 9).toText(), "2021-02-05 14:03:09");
    // The text carries .123456 here, which parseSeconds accepts and drops.
    EXPECT_EQ(DateTime::parseSeconds(t.toText()), t.truncatedToSeconds());
    EXPECT_THROW(DateTime::parseSeconds("2021-02-05"), ValueError);
    // The digits after the point are a fraction of a second, so 5 means 500000 microseconds, not
    // 5.
    EXPECT_EQ(DateTime::tryParse("2021-02-05 14:03:09.5")->microsecond(), 500000);
    EXPECT_EQ(DateTime::fromParts(1997, 7, 26, 5).toHttpDate(), "Sat, 26 Jul 1997 05:00:00 GMT");
}

TEST(Crypto, KnownDigestsAndUuids)
{
    // RFC 2104 test vector 2.
    EXPECT_EQ(toHex(hmacMd5("Jefe", "what do ya want for nothing?")),
              "750c783e6ab0b503eaa86e310a5db738");
    std::string id = uuid4();
    // Stops the test on a wrong length, since positions 14 and 19 are read next: the version digit
    // and the variant digit.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(uuid4(), id);
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
}

TEST(Crypto, RunIdMatchesOnlyItselfAndNeverWhenEmpty)
{
    const std::string runId = uuid4();
    struct Case {
        std::string given;
        std::string configured;
        bool accepted;
    };
    const Case cases[] = {
        {runId, runId, true},
        {runId.substr(0, 35), runId, false}, // a prefix
        {runId + "0", runId, false},
        {uuid4(), runId, false},
        {"", runId, false},
        {"", "", false}, // an unset id must not let an empty parameter through
        {runId, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isRunId(c.given, c.configured), c.accepted)
            << "'" << c.given << "' against '" << c.configured << "'";
}

TEST(Text, RealTextIsShortestDigitsLaidOutByExponent)
{
    // The cases put the change to an exponent between 0.0001 and 0.00001 at the small end and
    // between 1e15 and 1e16 at the large one. 0.1 + 0.2 needs 17 digits to read back as the same
    // double.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"},
        {100.0, "100.0"},
        {3.0, "3.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e15, "1000000000000000.0"},
        {1.5e300, "1.5e+300"},
        {-0.0, "-0.0"},
        {-0.125, "-0.125"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.5, "1234.5"},
        {1e-320, "1e-320"},
        {-2e22, "-2e+22"},
    };
    for (auto [v, text] : cases)
        EXPECT_EQ(realText(v), text) << text;
    EXPECT_EQ(realText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(realText(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(realText(std::nan("")), "nan");
}

namespace dravo::base {
namespace {

TEST(Text, ForEachCodePointDecodesInPlace)
{
    std::u32string seen;
    // FF cannot occur in UTF-8, so it comes out as one U+FFFD and decoding goes on with the next
    // byte.
    forEachCodePoint("a€\xFFß", [&](char32_t c) { seen += c; });
    EXPECT_EQ(seen, U"a€\uFFFDß");
    EXPECT_EQ(seen, toUtf32("a€\xFFß"));
}

} // namespace
} // namespace dravo::base
