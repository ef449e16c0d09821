/*
 * Tests the JSON value type with its reader, its writer and the event-driven walk. Many tests
 * parse a text, write it again and compare, so reader and writer check each other. Two helpers
 * serve the later tests: one visitor rebuilds text from the events of a walk, and one work watch
 * counts or cuts short the checks made during a long read. Limits on depth, on the number of
 * values and on the work itself must each end in an exception.
 */
#include "base/error.h"
#include "base/json.h"
#include "base/work_watch.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>

using namespace dravo::base;

namespace {

Json dialect(std::string_view s)
{
    // Dialect reading accepts leading byte order marks and raw control characters in strings, both
    // of which plain reading refuses.
    return parseJson(s, JsonReadOptions{.dialect = true});
}

} // namespace

TEST(Json, RoundTripsInPlainForm)
{
    // Each text is already in the writer's own form, with a blank after comma and colon and
    // non-ASCII characters escaped; other spacing would not come back unchanged.
    const char* cases[] = {
        R"({"a": 1, "b": [1, 2], "c": {"d": null, "e": true}})",
        R"([1.0, 0.5, -2, 1e+16, "x"])",
        R"("\u00e9\ud83d\ude00\n\"")",
        R"({})",
        R"([])",
    };
    for (const char* text : cases)
        EXPECT_EQ(toJson(parseJson(text)), text) << text;
}

TEST(Json, KeepsOrderAndFirstPlaceOfRepeatedKeys)
{
    Json v = parseJson(R"({"k": 1, "z": {"y": 1, "x": 2}, "k": 2, "a": 0, "k": 3})");
    // The last value wins but the key keeps its first position: k appears three times and ends up
    // in front with 3.
    EXPECT_EQ(toJson(v), R"({"k": 3, "z": {"y": 1, "x": 2}, "a": 0})");
}

TEST(Json, LargeObjectsFindEveryMember)
{
    Json v = Json::object();
    for (int i = 0; i < 100; ++i)
        v[std::to_string(i)] = i;
    // Assigning to an existing name replaces its value, so the size stays 100.
    v["50"] = "again";
    ASSERT_EQ(v.size(), 100u);
    EXPECT_EQ(v.at("50").text(), "again");
    EXPECT_EQ(v.at("99").asInt(), 99);
    // Erasing one member must leave the later ones findable by name, although they now stand one
    // place further forward.
    EXPECT_TRUE(v.members().erase("3"));
    EXPECT_EQ(v.find("3"), nullptr);
    EXPECT_EQ(v.at("4").asInt(), 4);
    Json copy = v;
    EXPECT_EQ(copy.at("98").asInt(), 98);
}

TEST(Json, IntegersAndRealsStayDistinct)
{
    EXPECT_EQ(toJson(Json(1.0)), "1.0");
    EXPECT_EQ(toJson(Json(1)), "1");
    EXPECT_TRUE(parseJson("2").isInt());
    EXPECT_TRUE(parseJson("2.0").isReal());
    // An exponent alone makes a number real, even where its value is whole.
    EXPECT_TRUE(parseJson("2e3").isReal());
    EXPECT_EQ(parseJson("0.1").asReal(), 0.1);
    EXPECT_EQ(toJson(Json(0.1)), "0.1");
}

TEST(Json, IntegersBeyond64BitsKeepEveryDigit)
{
    for (const char* digits : {"123456789012345678901234", "-99999999999999999999"}) {
        Json big = parseJson(digits);
        EXPECT_TRUE(big.isInt()) << digits;
        EXPECT_TRUE(big.isBigInt());
        EXPECT_EQ(big.integerText(), digits);
        EXPECT_EQ(toJson(big), digits);
        EXPECT_TRUE(big.truthy());
        // The digits are kept as they are, so a narrowing read has to fail instead of wrapping
        // round; asReal gives the nearest double.
        EXPECT_THROW(big.asInt(), RangeError);
        EXPECT_EQ(big, parseJson(digits));
        EXPECT_EQ(big.asReal(), std::strtod(digits, nullptr));
    }
    // The first number is the largest that fits a signed 64-bit integer, the second is one more
    // and has to be held as digits.
    EXPECT_EQ(toJson(parseJson("[9223372036854775807, 9223372036854775808]")),
              "[9223372036854775807, 9223372036854775808]");
    EXPECT_FALSE(parseJson("9223372036854775807").isBigInt());
    // As doubles these two would be equal, so the comparison must look at the digits.
    EXPECT_NE(parseJson("9223372036854775808"), parseJson("9223372036854775809"));
}

TEST(Json, NonFiniteNumbers)
{
    Json v = parseJson("[NaN, Infinity, -Infinity]");
    // NaN is unequal to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(v[0].asReal()));
    EXPECT_EQ(toJson(v), "[NaN, Infinity, -Infinity]");
    EXPECT_THROW(toJson(v, JsonWriteOptions{.allowNan = false}), ValueError);
}

TEST(Json, PositionalRealsUseAnExponentOnlyOutsideTheirRange)
{
    // Plain digits are used from 0.0001 up to just below 1e16, and an exponent outside that range.
    // 9999999999999998 is the last double before the upper edge.
    const std::pair<double, const char*> cases[] = {
        {50.0, "50.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {500000.0, "500000.0"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {-1.5e16, "-1.5e+16"},
        {1e300, "1e+300"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {-2.5e-7, "-2.5e-07"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    const JsonWriteOptions positional{.reals = JsonWriteOptions::Reals::Positional};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(toJson(Json(value), positional), text) << text;
        // The text must read back as the same double, which is why 0.1 + 0.2 needs all its 17
        // digits.
        EXPECT_EQ(parseJson(text).asReal(), value) << text;
    }
    // The default style already turns to an exponent for this value, so the two styles are not
    // interchangeable where text is compared.
    EXPECT_EQ(toJson(Json(500000.0)), "5e+05");
}

TEST(Json, WritesAsciiEscapesOrUtf8)
{
    Json v("é€😀\x7f\x01");
    // A character beyond U+FFFF is written as a surrogate pair: U+1F600 becomes d83d and de00.
    EXPECT_EQ(toJson(v), R"("\u00e9\u20ac\ud83d\ude00\u007f\u0001")");
    // Byte 7f may stand raw in a JSON string, but 01 must be escaped even when ASCII is not
    // enforced.
    EXPECT_EQ(toJson(v, JsonWriteOptions{.ensureAscii = false}), "\"é€😀\x7f\\u0001\"");
}

TEST(Json, IndentModeEndsNoLineInABlank)
{
    Json v = parseJson(R"({"a": 1, "b": [1, 2], "c": {}, "d": []})");
    // The comma is followed directly by the line break, and empty containers stay on one line.
    EXPECT_EQ(toJson(v, JsonWriteOptions{.indent = 2}),
              "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(Json, SortKeys)
{
    // Sorting reaches nested objects too, not just the outermost one.
    EXPECT_EQ(
        toJson(parseJson(R"({"b": 1, "a": {"d": 1, "c": 2}})"), JsonWriteOptions{.sortKeys = true}),
        R"({"a": {"c": 2, "d": 1}, "b": 1})");
}

TEST(Json, DialectDropsMarksAndTakesRawControls)
{
    // Several marks in a row are dropped, but they must be the very first bytes: after a blank a
    // mark is an error.
    EXPECT_EQ(dialect("\xEF\xBB\xBF\xEF\xBB\xBF{\"a\": 1}").at("a").asInt(), 1);
    EXPECT_EQ(dialect("\"tab\there\nline\"").text(), "tab\there\nline");
    EXPECT_THROW(dialect(" \xEF\xBB\xBF{}"), ParseError);
    EXPECT_THROW(parseJson("\"tab\there\""), ParseError);
    EXPECT_THROW(parseJson("\xEF\xBB\xBF{}"), ParseError);
    std::string withMark = toJson(Json("abc"), JsonWriteOptions{.byteOrderMark = true});
    EXPECT_EQ(withMark, "\xEF\xBB\xBF\"abc\"");
}

TEST(Json, RefusesMalformedInput)
{
    // Among these are a UTF-8 lead byte without its continuation and the three-byte form of the
    // surrogate D800, which is not valid UTF-8.
    const char* bad[] = {
        "",      " ",   "{",      "[1,]",      "{\"a\" 1}",        "01", "1.", "-", "\"\\x\"",
        "[1] 2", "tru", "{1: 2}", "\"\xC3(\"", "\"\xED\xA0\x80\"", "nul"};
    for (const char* text : bad)
        EXPECT_THROW(parseJson(text), ParseError) << text;
}

TEST(Json, ErrorNamesThePlace)
{
    try {
        parseJson("{\n  \"a\": ]\n}");
        FAIL();
    } catch (const ParseError& e) {
        // Both counts start at 1: two blanks, the quoted name, the colon and a blank fill columns
        // 1 to 7, so the bracket is at column 8.
        EXPECT_NE(std::string(e.what()).find("line 2 column 8"), std::string::npos) << e.what();
    }
}

TEST(Json, DeepNestingIsAnErrorNotACrash)
{
    // The depth limit has to strike before recursion can exhaust the stack, while 500 levels must
    // still be readable.
    std::string deep(200000, '[');
    EXPECT_THROW(parseJson(deep), ParseError);
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW(parseJson(ok));
}

TEST(Json, MoreValuesThanTheBoundAreAnErrorBeforeTheRestIsRead)
{
    // The document, each element and each member value count one.
    const JsonReadOptions five{.maxValues = 5};
    // The object with a: [1, 2] and b: 3 counts 1 for itself, 2 for its members and 2 for the
    // elements, which is exactly 5. Names do not count.
    const std::pair<const char*, bool> cases[] = {
        {"[1, 2, 3, 4]", true},
        {"[1, 2, 3, 4, 5]", false},
        {R"({"a": [1, 2], "b": 3})", true},
        {R"({"a": [1, 2], "b": {}, "c": 3})", false},
        {"[[], [], [], []]", true},
        {"[[], [], [[]], []]", false},
    };
    for (const auto& [text, read] : cases) {
        if (read) {
            EXPECT_NO_THROW(parseJson(text, five)) << text;
            continue;
        }
        try {
            parseJson(text, five);
            ADD_FAILURE() << text << " was read";
        } catch (const ParseError& e) {
            EXPECT_NE(std::string(e.what()).find("more than 5 values"), std::string::npos)
                << e.what();
        }
    }
    // Unbounded by default.
    std::string many = "[0";
    for (int i = 0; i < 100000; ++i)
        many += ",0";
    EXPECT_EQ(parseJson(many + "]").size(), 100001u);
}

/// Builds back the document that `walkJson` tells of, as text in `parseJson`'s plain form.
class Rebuilt : public JsonVisitor {
public:
    void beginObject() override { open('{'); }
    void member(std::string_view name) override
    {
        separate();
        text += toJson(Json(name)) + ": ";
        // The value belongs right behind its name, so the next event must not put a comma before
        // it.
        fresh = true;
    }
    void endObject() override { close('}'); }
    void beginArray() override { open('['); }
    void endArray() override { close(']'); }
    void scalar(const Json& value) override
    {
        separate();
        text += toJson(value);
    }

    std::string text;

private:
    void separate()
    {
        if (!fresh)
            text += ", ";
        fresh = false;
    }
    void open(char bracket)
    {
        separate();
        text += bracket;
        fresh = true;
    }
    void close(char bracket)
    {
        text += bracket;
        // A closed container is a finished value, even an empty one, so whatever follows it at the
        // same level needs a comma.
        fresh = false;
    }
    bool fresh = true;
};

/// The calling thread's work watch for one test: it counts its checks, and ends the work at
/// check number `endAt` (0: never).
class CountingWatch : public WorkWatch {
public:
    explicit CountingWatch(int endAt) : endAt_(endAt) { setCurrent(this); }
    ~CountingWatch() override { setCurrent(nullptr); }
    std::chrono::steady_clock::time_point deadline() const override
    {
        // The deadline is out of reach, so a read can be ended just by the exception from check.
        return std::chrono::steady_clock::time_point::max();
    }
    void check() override
    {
        // The counter is raised before it is compared, so it is at least 1 and an endAt of 0 does
        // not match.
        if (++checks == endAt_)
            throw std::runtime_error("the work is over");
    }
    int checks = 0;

private:
    int endAt_;
};

TEST(Json, ALongReadEndsWithTheWorkOfItsThread)
{
    // A million values of a few bytes each, many MiB once read.
    std::string million = "[0";
    for (int i = 1; i < 1000000; ++i)
        million += ",0";
    million += "]";
    {
        CountingWatch watch(0);
        EXPECT_EQ(parseJson(million).size(), 1000000u);
        // The array and its million elements make 1000001 values. With one check per 65536 values
        // that is 15 checks; the remainder causes none.
        EXPECT_EQ(watch.checks, 1000001 / 65536);
        // A short text costs the watch nothing.
        watch.checks = 0;
        parseJson(R"({"a": [1, 2, 3], "b": "c"})");
        EXPECT_EQ(watch.checks, 0);
    }
    {
        CountingWatch watch(3);
        // The watch's exception must come through as it is, not turned into a ParseError.
        EXPECT_THROW(parseJson(million), std::runtime_error);
        EXPECT_EQ(watch.checks, 3);
    }
    {
        CountingWatch watch(2);
        Rebuilt none;
        EXPECT_THROW(walkJson(million, none), std::runtime_error);
    }
    // Without a watch the read goes on as before.
    EXPECT_EQ(parseJson(million).size(), 1000000u);
}

TEST(Json, AWalkTellsEveryValueInOrderAndFailsAsAReadDoes)
{
    const char* documents[] = {
        "[]",
        "{}",
        "7",
        "\"x\"",
        R"([1, "a", null, true, [[]], {"b": {"c": [2.5, {}]}}])",
        R"({"a": [], "b": {}, "c": [{"d": 1}, {"e": [false]}]})",
    };
    for (const char* text : documents) {
        Rebuilt rebuilt;
        walkJson(text, rebuilt);
        // A walk and a read of the same text must agree, so the parsed and rewritten document
        // serves as the expected result.
        EXPECT_EQ(rebuilt.text, toJson(parseJson(text))) << text;
    }
    const std::string deep(200000, '[');
    for (const std::string& bad : {std::string("[1,]"), std::string("{\"a\" 1}"),
                                   std::string("[1] 2"), std::string(""), deep}) {
        Rebuilt rebuilt;
        EXPECT_THROW(walkJson(bad, rebuilt), ParseError) << bad.substr(0, 20);
    }
    Rebuilt bounded;
    // The outer array, its three elements and the innermost array make 5 values, one above the
    // bound.
    EXPECT_THROW(walkJson("[[], [], [[]]]", bounded, JsonReadOptions{.maxValues = 4}), ParseError);
}

TEST(Json, LoneSurrogateBecomesReplacement)
{
    // Half a surrogate pair stands for no character; it becomes U+FFFD, and the x after it is
    // kept.
    EXPECT_EQ(parseJson(R"("\ud800x")").text(), "\xEF\xBF\xBDx");
}

TEST(Json, AccessorsAndTruth)
{
    Json v = parseJson(R"({"x": 1, "s": "", "l": [], "o": {}, "n": null, "f": 0.0})");
    EXPECT_EQ(v.at("x").asInt(), 1);
    EXPECT_THROW(v.at("y"), AttributeError);
    EXPECT_EQ(v.get("y", "fallback"), "fallback");
    // A member that is null counts as missing here, so the fallback is returned.
    EXPECT_EQ(v.get("n", 7), 7);
    for (const char* key : {"s", "l", "o", "n", "f"})
        EXPECT_FALSE(v.at(key).truthy()) << key;
    EXPECT_TRUE(v.at("x").truthy());
    EXPECT_THROW(v.at("x").text(), TypeError);
    EXPECT_THROW(v.at("l")[0], RangeError);
    // An integer and a real of equal value compare equal, even though they are written
    // differently.
    EXPECT_EQ(parseJson("1"), parseJson("1.0"));
}
