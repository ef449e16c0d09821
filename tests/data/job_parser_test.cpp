/*
 * Checks what every job reader inherits from JobParser: value lookup, counting, text conversion
 * and the label path, plus the creation of readers by name. A minimal ListReader stands in for a
 * real format, so values can be stored directly without any parsing. Two layers of state matter
 * throughout: job parameters set by loadParms, and record values set by store and inc, which hide
 * parameters of the same name.
 */
#include "base/error.h"
#include "data/job_parser.h"
#include "data/job_readers.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::JobParser;

namespace {

/// A reader whose data is a list of names to store, one record each.
class ListReader : public JobParser {
public:
    void parse(std::string_view data) override
    {
        // The whole input becomes one value, and it has to be stored before createLabel, because
        // the hook reads the record as it stands at that call.
        store("item", base::Json(std::string(data)));
        createLabel();
    }
};

} // namespace

TEST(JobParser, LookUpPrefersRecordValuesOverJobParameters)
{
    ListReader r;
    EXPECT_TRUE(r.jobGet("anything").isNull());
    r.loadParms(base::JsonObject{{"qty", 5}, {"name", "job"}, {"old", true}});
    EXPECT_EQ(r.jobGet("qty"), base::Json(5));
    EXPECT_TRUE(r.jobGet("qty").isInt());
    r.store("name", base::Json(""));
    EXPECT_EQ(r.jobGet("name"), base::Json("")); // an empty record value still hides it
    // A second load replaces the whole set and does not merge: "old" is gone and one parameter
    // remains.
    r.loadParms(base::JsonObject{{"qty", 6}});
    EXPECT_TRUE(r.jobGet("old").isNull());
    EXPECT_EQ(r.jobParm().size(), 1u);
}

TEST(JobParser, IncCountsWholeNumbersOfEveryKind)
{
    // Null, false, empty text and an empty array count as 0. Numbers are cut toward zero, so -2.9
    // becomes -2 and then "-1". The result is text, and it keeps all its digits beyond 64 bits.
    const std::pair<base::Json, const char*> cases[] = {
        {base::Json(), "1"},
        {base::Json(""), "1"},
        {base::Json(0), "1"},
        {base::Json(false), "1"},
        {base::Json(true), "2"},
        {base::Json("41"), "42"},
        {base::Json(" 007 "), "8"},
        {base::Json(2.9), "3"},
        {base::Json(-2.9), "-1"},
        {base::Json("-1"), "0"},
        {base::Json("-10"), "-9"},
        {base::Json(1e20), "100000000000000000001"},
        {base::Json("99999999999999999999"), "100000000000000000000"},
        {base::Json(base::JsonArray{}), "1"},
    };
    for (const auto& [value, count] : cases) {
        ListReader r;
        r.loadParms(base::JsonObject{{"n", value}});
        r.inc("n");
        EXPECT_EQ(r.jobGet("n"), base::Json(count)) << count;
        EXPECT_EQ(*r.jobParm().find("n"), value); // the job parameter keeps its value
    }
    ListReader r;
    r.inc("fresh");
    EXPECT_EQ(r.jobGet("fresh"), base::Json("1"));
    // The text "2.9" is refused although the number 2.9 is cut to 2 above. A refused inc leaves
    // the stored value as it was.
    for (const char* bad : {"2.9", "abc", "None", "1 2", "+"}) {
        r.store("bad", base::Json(bad));
        EXPECT_THROW(r.inc("bad"), base::ValueError) << bad;
        EXPECT_EQ(r.jobGet("bad"), base::Json(bad));
    }
}

TEST(JobParser, StoreKeepsTextForms)
{
    // Nested values are quoted with apostrophes, except where the text itself holds one, as in
    // "it's".
    const std::pair<base::Json, const char*> cases[] = {
        {base::Json(true), "True"},
        {base::Json(false), "False"},
        {base::Json(), "None"},
        {base::Json(3.0), "3.0"},
        {base::Json(1e16), "1e+16"},
        {base::Json(0.00001), "1e-05"},
        {base::Json(-12), "-12"},
        {base::Json("x"), "x"},
        {base::parseJson(R"({"a": [1, 2.5, null, "it's", "\u00e9\u0007"], "b": {}})"),
         R"({'a': [1, 2.5, None, "it's", 'é\x07'], 'b': {}})"},
    };
    for (const auto& [value, text] : cases) {
        ListReader r;
        r.store("v", value);
        EXPECT_EQ(*r.recordText("v"), text);
    }
}

TEST(JobParser, LabelPathMustBeSetBeforeUse)
{
    ListReader r;
    EXPECT_THROW(r.labelGet("x"), base::ValueError);
    // An empty path counts as set; only a path that was not set at all throws.
    r.setLabelPath("");
    r.store("x", base::Json("1"));
    EXPECT_EQ(r.labelGet("x"), base::Json("1"));
    r.setLabelPath("/a/");
    r.store("/a/x", base::Json("2"));
    // The path is put before the name, "/a/" + "x", so the "1" still stored under "x" is not
    // found.
    EXPECT_EQ(r.labelGet("x"), base::Json("2"));
    r.parse("no hook"); // the base's hook does nothing
    EXPECT_EQ(*r.recordText("item"), "no hook");
}

TEST(JobParser, ReadersAreFoundByTheirNames)
{
    for (const char* name : {"jparser.ReadJsonJob", "jparser.ReadCsvJob", "jparser.ReadXmlJob"})
        EXPECT_NE(data::makeJobParser(name), nullptr);
    EXPECT_THROW(data::makeJobParser("jparser.ReadYamlJob"), base::KeyError);
}
