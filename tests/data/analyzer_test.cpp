/*
 * Feeds samples to the file analyzer and compares the description it returns: a format name, the
 * structural paths, and for value paths a short sorted list of example texts. What fits no format
 * gets a fallback description. Many checks go through describe, which builds a FileAnalyzer from a
 * configuration; a few drive a single format's analyzer directly, to see its own refusal. The last
 * two tests use inputs that are small but would expand greatly.
 */
#include "base/config.h"
#include "base/error.h"
#include "data/file_analyzer.h"
#include "data/format_analyzers.h"
#include "data/xls_writer.h"
#include "workbooks.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace dravo;

namespace {

// A configuration with just the integration fields, an object from path to configured samples. An
// empty object is enough for an analysis; without the key the analyzer throws.
base::Config configWith(base::Json fields = base::Json::object())
{
    base::Json tree = base::Json::object();
    tree["deviceIntegration"]["integrationFields"] = std::move(fields);
    return base::Config(std::move(tree));
}

// The entries a description starts with when no fields are configured. The closing bracket is left
// off so that a test can append its own entries and then close the list.
const std::string kSeeded = R"([["", [""]], ["$labelItemNo", ["1", "10", "100", "1000"]], )"
                            R"(["$labelNo", ["1", "10", "100", "1000"]], )"
                            R"(["$pageNo", ["1", "10", "100", "1000"]], )"
                            R"(["$recordNo", ["1", "10", "100", "1000"]])";

/// The description of `sample` as the file analyzer gives it, as JSON text.
base::Json describe(std::optional<std::string_view> sample, const base::Config& config)
{
    return data::FileAnalyzer(config).analyze(sample);
}

std::string values(const base::Json& description)
{
    return base::toJson(description.at("values"), {.ensureAscii = false});
}

} // namespace

TEST(Analyzer, FallbackDescription)
{
    auto config = configWith();
    EXPECT_EQ(base::toJson(describe(std::nullopt, config)),
              R"({"formatName": "", "values": )" + kSeeded +
                  R"(], "struct": [""], "extension": "", "mimeType": "application/octet-stream"})");
    // Both the single analyzer and the file analyzer insist on the integration fields.
    EXPECT_THROW(data::DummyAnalyzer(base::Config(base::Json::object())), base::AttributeError);
    EXPECT_THROW(describe("a,b", base::Config(base::Json::object())), base::AttributeError);
}

TEST(Analyzer, SamplesAreFirstDistinctValuesInTextOrder)
{
    base::Json fields = base::parseJson(R"({"$pageNo": ["7"], "weight": ["1kg", "2kg"]})");
    // Thirty configured samples for one path, above the limit of 20 given below. Configured
    // samples are not cut, but a path already that full takes no more, so its count stays 30 after
    // "extra" is stored.
    base::JsonArray many;
    for (int i = 0; i < 30; ++i)
        many.push_back(base::Json(std::to_string(i)));
    fields["long"] = base::Json(many);
    auto config = configWith(fields);
    data::DummyAnalyzer a(config, 20);
    for (const char* v : {"b", "a", "c", "a"})
        a.storeText("p", v);
    // Of 25 distinct numbers the first 20 are kept, 0 to 19, so the text "20" must not appear.
    for (int i = 0; i < 25; ++i)
        a.store("n", base::Json(i));
    // Values are compared by their text: 10 sorts before 2.0 and 9, and true and null become True
    // and None.
    a.store("kinds", base::Json(true));
    a.store("kinds", base::Json());
    a.store("kinds", base::Json(2.0));
    a.store("kinds", base::Json(10));
    a.store("kinds", base::Json(9));
    a.store("long", base::Json("extra"));
    a.addStruct("x/");
    a.addStruct("x/");
    a.addStruct("");
    a.addStruct("B/");
    base::Json d = a.getStruct();
    EXPECT_EQ(d, a.getStruct());
    // Holds d by reference, so after d is assigned again below the same lambda reads the new
    // description.
    auto samples = [&](std::string_view path) {
        for (const base::Json& pair : d.at("values").items())
            if (pair[0].text() == path)
                return base::toJson(pair[1]);
        return std::string("absent");
    };
    EXPECT_EQ(samples("p"), R"(["a", "b", "c"])");
    EXPECT_EQ(base::parseJson(samples("n")).size(), 20u);
    EXPECT_EQ(samples("n").find("\"20\""), std::string::npos);
    EXPECT_EQ(samples("kinds"), R"(["10", "2.0", "9", "None", "True"])");
    EXPECT_EQ(samples("$pageNo"), R"(["7"])");
    EXPECT_EQ(base::parseJson(samples("long")).size(), 30u);
    EXPECT_EQ(base::toJson(d.at("struct")), R"(["", "B/", "x/"])");
    // Another analysis with the same configuration starts from the configured samples.
    d = data::DummyAnalyzer(config).getStruct();
    EXPECT_EQ(base::parseJson(samples("long")).size(), 30u);
}

TEST(Analyzer, JsonSamples)
{
    auto config = configWith();
    // The first number is above 2^53 and would lose digits as a double; its text must come out
    // unchanged. Both items share one path, so their names and numbers gather in one list.
    base::Json d = describe(R"({"items": [{"name": "a", "n": 123456789012345678},
                                           {"name": "b", "n": null}], "e": {}})",
                            config);
    EXPECT_EQ(d.at("formatName"), base::Json("json"));
    EXPECT_EQ(base::toJson(d.at("struct")), R"(["", "/", "@e/", "@items/", "@items//"])");
    EXPECT_EQ(values(d), kSeeded + R"(, ["@items/@n", ["123456789012345678", "None"]], )"
                                   R"(["@items/@name", ["a", "b"]]])");
    // A bare value has no name and lands under the empty path. substr(11) cuts the seeded entry
    // for that path, which is 11 characters with the list's opening bracket, so that it can be
    // written again with 42 added.
    EXPECT_EQ(values(describe("42", config)), R"([["", ["", "42"]])" + kSeeded.substr(11) + "]");
    // Strict: a stray byte fails JSON, and the sample falls through to the fallback.
    EXPECT_EQ(describe("{\"a\": \"caf\xE9\"}", config).at("formatName"), base::Json(""));
    EXPECT_EQ(describe("\xEF\xBB\xBF[1]", config).at("formatName"), base::Json("json"));
}

TEST(Analyzer, CsvSamples)
{
    auto config = configWith();
    // Two columns are called name: the later one wins, giving B and D and not A and C. The byte
    // order mark and the blank line leave no trace.
    base::Json d = describe("\xEF\xBB\xBFname,qty,name\r\nA,1,B\n\nC,2,D\n", config);
    EXPECT_EQ(d.at("formatName"), base::Json("csv"));
    EXPECT_EQ(values(d), kSeeded + R"(, ["name", ["B", "D"]], ["qty", ["1", "2"]]])");
    EXPECT_EQ(describe("", config).at("formatName"), base::Json("csv"));
    EXPECT_EQ(values(describe("only,header\n", config)), kSeeded + "]");
    EXPECT_EQ(describe("a,b\n1,2\n3\n", config).at("formatName"), base::Json(""));
}

TEST(Analyzer, XmlSamples)
{
    auto config = configWith();
    // Repeated elements share a path, and an attribute is listed with @ under its element. The
    // empty e adds a path to struct but no samples.
    base::Json d = describe(R"(<labels><label id="1"><name>A</name></label>)"
                            R"(<label id="2"><name>B</name><e/></label></labels>)",
                            config);
    EXPECT_EQ(d.at("formatName"), base::Json("xml"));
    EXPECT_EQ(base::toJson(d.at("struct")),
              R"(["", "/labels/", "/labels/label/", "/labels/label/e/", "/labels/label/name/"])");
    EXPECT_EQ(values(d), kSeeded + R"(, ["/labels/label/@id", ["1", "2"]], )"
                                   R"(["/labels/label/name/", ["A", "B"]]])");
}

TEST(Analyzer, SpreadsheetSamples)
{
    auto config = configWith();
    const std::string orders = R"(, ["Orders/1", [""]], ["Orders/Article", ["A1", "B2"]], )"
                               R"(["Orders/Qty", ["2.5", "3"]]])";
    for (const std::string ext : {".xlsx", ".xls", ".ods"}) {
        // One expected list serves the three file kinds. Both Excel forms are reported as xls,
        // told apart by extension, while ods leaves the extension empty.
        base::Json d = describe(data::test::workbook("analysis", ext), config);
        EXPECT_EQ(d.at("formatName"), base::Json(ext == ".ods" ? "ods" : "xls")) << ext;
        EXPECT_EQ(values(d), kSeeded + orders) << ext;
        EXPECT_EQ(base::toJson(d.at("struct")), R"(["", "Orders/", "Totals/"])") << ext;
        EXPECT_EQ(d.at("extension"), base::Json(ext == ".ods" ? "" : ext)) << ext;
        EXPECT_EQ(d.at("mimeType"),
                  base::Json(ext == ".ods" ? "application/vnd.oasis.opendocument.spreadsheet"
                                           : "application/vnd.ms-excel"));
    }
}

TEST(Analyzer, WhatFitsNoFormat)
{
    auto config = configWith();
    // The length is given because the bytes hold NULs, at which a plain string would end.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    EXPECT_EQ(describe(png, config).at("formatName"), base::Json(""));
    EXPECT_EQ(describe(std::nullopt, config).at("formatName"), base::Json(""));
}

TEST(Analyzer, DeepNestingIsNotKeptAsGigabytes)
{
    // Every path repeats its ancestors' long names, and every container's sample is the
    // printed rest of the document: a few hundred kilobytes that would be kept many times over.
    const std::string name(3000, 'k');
    // With 300 levels of 3,000 characters the paths alone would take 3,000 * (1 + ... + 300), some
    // 135 million characters, from about 900 KB of JSON.
    std::string json, xml;
    for (int i = 0; i < 300; ++i) {
        json += "{\"" + name + "\": ";
        xml += "<" + name + ">";
    }
    json += "1" + std::string(300, '}');
    for (int i = 0; i < 300; ++i)
        xml += "</" + name + ">";
    auto config = configWith();
    data::JsonAnalyzer asJson(config);
    EXPECT_THROW(asJson.analyze(json), base::ValueError);
    data::XmlAnalyzer asXml(config);
    EXPECT_THROW(asXml.analyze(xml), base::ValueError);
    // Tried in turn, they fit only as a CSV header without rows.
    EXPECT_EQ(describe(json, config).at("formatName"), base::Json("csv"));
}

TEST(Analyzer, SparseSheetsGiveTheSamplesOfEveryRow)
{
    // One far cell makes each sheet span 16 million cells; read cell by cell, a hundred such
    // sheets in a file of a few kilobytes kept the analysis busy for minutes. Gaps still give
    // "" in their place among the first 20 distinct samples.
    data::XlsWriter writer;
    for (int s = 0; s < 100; ++s) {
        writer.addSheet("S" + std::to_string(s));
        writer.write(0, 0, base::Json("Code"));
        for (int r = 1; r <= 25; ++r)
            if (r != 5)
                writer.write(r, 0, base::Json("v" + std::to_string(100 + r)));
        // The last row and column of the xls grid, which makes the sheet 65,536 rows by 256
        // columns.
        writer.write(65535, 255, base::Json("far"));
    }
    const base::Json d = describe(writer.save(), configWith());
    ASSERT_EQ(d.at("formatName"), base::Json("xls"));
    std::map<std::string, std::string> samples;
    for (const base::Json& entry : d.at("values").items())
        samples[entry.items().at(0).text()] = base::toJson(entry.items().at(1));
    // Five seeded paths, and 256 columns in each of 100 sheets.
    EXPECT_EQ(samples.size(), 5u + 100 * 256);
    // The skipped row 5 gives "" and the 19 texts up to v120 fill the 20 places; v121 to v125 come
    // too late.
    EXPECT_EQ(samples.at("S0/Code"),
              R"(["", "v101", "v102", "v103", "v104", "v106", "v107", "v108", "v109", "v110", )"
              R"("v111", "v112", "v113", "v114", "v115", "v116", "v117", "v118", "v119", "v120"])");
    // Only the first column has a heading; the others go by their index.
    EXPECT_EQ(samples.at("S99/1"), R"([""])");
    EXPECT_EQ(samples.at("S99/255"), R"(["", "far"])");
}
