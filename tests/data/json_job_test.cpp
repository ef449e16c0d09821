/*
 * Runs JSON documents through the JSON reader and checks which nodes become records and which
 * values each record can see. A path is built from "@name" for an object member and "/" for an
 * array element, and the hook runs for each node whose path equals the label path. readJson sets
 * that path and collects the results through readAll. Scope is the main concern: values from
 * outside the record are inherited, while those from inside it are cleared before the next one.
 */
#include "base/error.h"
#include "data/read_json_job.h"
#include "records.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::test::Record;

namespace {

std::vector<Record> readJson(std::string_view text, std::string labelPath)
{
    data::ReadJsonJob reader;
    reader.setLabelPath(std::move(labelPath));
    return data::test::readAll(reader, text);
}

} // namespace

TEST(JsonJob, EveryNodeAtTheLabelPathIsARecord)
{
    const char* doc = R"({"header": "H", "items": [{"name": "a", "qty": 1},
                          {"qty": 2.50, "tags": [1, 2, 3]}], "footer": true})";
    auto records = readJson(doc, "@items/");
    ASSERT_EQ(records.size(), 2u);
    const std::string root = "{'header': 'H', 'items': [{'name': 'a', 'qty': 1}, "
                             "{'qty': 2.5, 'tags': [1, 2, 3]}], 'footer': True}";
    // The containers are present in their full text form, so "" already shows the footer, yet
    // "@footer" has no entry of its own: members are walked in document order and it comes after
    // the items.
    EXPECT_EQ(records[0],
              (Record{{"", root},
                      {"@header", "H"},
                      {"@items", "[{'name': 'a', 'qty': 1}, {'qty': 2.5, 'tags': [1, 2, 3]}]"},
                      {"@items/", "{'name': 'a', 'qty': 1}"},
                      {"@items/@name", "a"},
                      {"@items/@qty", "1"}}));
    // Nothing of the first record reaches the second; the last of an array's elements stays.
    EXPECT_EQ(records[1].count("@items/@name"), 0u);
    EXPECT_EQ(records[1].at("@items/@qty"), "2.5");
    // The record is handed on after its children were walked, so the three tags have each written
    // this path and the last one is left.
    EXPECT_EQ(records[1].at("@items/@tags/"), "3");
    EXPECT_EQ(records[1].count("@footer"), 0u);
}

TEST(JsonJob, LaterGroupsInheritEarlierValues)
{
    const char* doc = R"([{"name": "first", "items": [1, 2]}, {"items": [3]}])";
    auto records = readJson(doc, "/@items/");
    ASSERT_EQ(records.size(), 3u);
    // The second group has no name. "/@name" lies outside the label path "/@items/", so it is not
    // cleared between records and the first group's value shows through.
    EXPECT_EQ(records[2].at("/@name"), "first");
    EXPECT_EQ(records[2].at("/@items/"), "3");
    // The path "//" matches elements of inner arrays, 2 + 1 = 3, while the empty path matches the
    // document itself once.
    EXPECT_EQ(readJson("[[1, 2], [3]]", "//").size(), 3u);
    EXPECT_EQ(readJson(doc, "").size(), 1u);
    EXPECT_TRUE(readJson(doc, "@nowhere").empty());
}

TEST(JsonJob, ScalarsKeepTheirTextForms)
{
    auto records = readJson(R"({"t": true, "f": false, "n": null, "r": 1.0, "i": 100,
        "e": 1e16, "s": 0.00001, "big": 123456789012345678, "neg": -0, "k": 1, "k": 2})",
                            "");
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.at("@t"), "True");
    EXPECT_EQ(r.at("@f"), "False");
    EXPECT_EQ(r.at("@n"), "None");
    EXPECT_EQ(r.at("@r"), "1.0");
    EXPECT_EQ(r.at("@i"), "100");
    EXPECT_EQ(r.at("@e"), "1e+16");
    EXPECT_EQ(r.at("@s"), "1e-05");
    EXPECT_EQ(r.at("@big"), "123456789012345678");
    EXPECT_EQ(r.at("@neg"), "0");
    EXPECT_EQ(r.at("@k"), "2");
    // The repeated "k" appears once in the root's text too, with its later value.
    EXPECT_TRUE(r.at("").ends_with("'neg': 0, 'k': 2}")) << r.at("");
}

TEST(JsonJob, BadBytesAreDroppedButBadJsonFails)
{
    auto records = readJson("\xEF\xBB\xBF{\"a\": \"caf\xE9!\"}", "@a");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("@a"), "caf!");
    for (const char* bad : {"", "  ", "{} x", "{\"a\": }", "\xFF\xFE{\x00}\x00"})
        EXPECT_THROW(readJson(bad, ""), base::ParseError) << bad;
    // Nesting this deep has to end in a parse error and not exhaust the stack.
    EXPECT_THROW(readJson(std::string(100000, '['), ""), base::ParseError);
}

TEST(JsonJob, HookStoresDoNotOutliveTheRecord)
{
    data::ReadJsonJob reader;
    reader.setLabelPath("/");
    std::vector<std::string> counts;
    reader.setCreateLabel([&](data::JobParser& r) {
        // What the hook stores is dropped with the record, so inc finds nothing each time and
        // starts again at "1". A running number has to be kept outside the reader, as counts is
        // here.
        r.inc("$labelNo");
        counts.push_back(r.jobGet("$labelNo").text());
    });
    reader.parse("[1, 2, 3]");
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "1", "1"}));
}

TEST(JsonJob, IntegersOfAnySizeKeepTheirDigits)
{
    auto records =
        readJson(R"({"n": 123456789012345678901234567890, "l": [-99999999999999999999]})", "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("@n"), "123456789012345678901234567890");
    EXPECT_EQ(records[0].at("@l/"), "-99999999999999999999");
    EXPECT_EQ(records[0].at(""),
              "{'n': 123456789012345678901234567890, 'l': [-99999999999999999999]}");
    data::ReadJsonJob counter;
    // The parameter is beyond 64 bits, and inc must still carry through all twenty nines.
    counter.loadParms(base::parseJson(R"({"n": 99999999999999999999})").members());
    counter.inc("n");
    EXPECT_EQ(counter.jobGet("n"), base::Json("100000000000000000000"));
}
