// The limits of what one design asks of the engine: a design or its data beyond one is refused
// as a fault of the design, with the limit named, before the work is done; one at the limit
// is drawn.

#include "base/format.h"
#include "label/canvas/design_limits.h"
#include "label/generator/generator_fixture.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace dravo::label {
namespace {

using dravo::testing::GeneratorFixture;

/// A "#Label" entry of a 200 × 80 pt page with `more` settings.
std::string settings(const std::string& more = "")
{
    // `more` follows the page measures, so a case may give label_page_width a second time: the
    // cases that expect 14401 to be refused rely on the later of two equal keys winning over the
    // 200 written here.
    return R"({"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
        "label_page_height": "80")" +
           (more.empty() ? "" : ", " + more) + "}}";
}

// An entry with static data. `value` and `more` go into the JSON unescaped, so a quote or
// backslash in `value` would break the design; `more` holds further form settings such as
// "fontSize", without a leading comma.
std::string field(const std::string& value, const std::string& kind = "field",
                  const std::string& more = "")
{
    return base::format(
        R"({{"type": "{}", "position": {{"top": 5, "left": 5, "width": 90, "height": 90}},
            "form": {{"font": "Helvetica", "data": {{"type": "static", "value": "{}"}}{}}}}})",
        kind, value, more.empty() ? "" : ", " + more);
}

// `design` is the id of a stored design, not its JSON. Each entry brings its own leading comma, so
// the result can only follow another entry, and a count of 0 gives an empty string.
std::string sublabels(const std::string& design, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += base::format(
            R"(, {{"type": "sublabel", "position": {{"top": 0, "left": 0, "width": 100,
                "height": 100}}, "form": {{"sublabel": {{"type": "static", "value": "{}"}}}}}})",
            design);
    return out;
}

// Joins the settings and the items into one array. A `rest` from sublabels() already starts with a
// comma and is appended as it is; one from field() gets the comma here. The settings thus are
// entry 0 and the first item entry 1, the numbers the expected DesignItems use.
std::string design(const std::string& label, const std::string& rest = "")
{
    return "[" + label + (rest.empty() || rest.starts_with(",") ? rest : ", " + rest) + "]";
}

TEST(DesignLimits, ADesignBeyondALimitIsAFaultThatNamesIt)
{
    GeneratorFixture g;
    // "n0" holds `n` sub-labels of "n1", and so on: a tree `levels` deep.
    const auto tree = [&](const char* name, int levels, int n) {
        // Stores `levels` + 1 designs: name0 up to the one before the last each refer to the next
        // by id, and the last, stored below, ends the chain with a plain field.
        for (int level = 0; level < levels; ++level)
            g.engine.designs.stored[base::format("{}{}", name, level)] =
                design(settings(), sublabels(base::format("{}{}", name, level + 1), n));
        g.engine.designs.stored[base::format("{}{}", name, levels)] =
            design(settings(), field("leaf"));
    };
    // Ten of wide0 in a label make 10 sub-labels, then 100, then 1000 on the third level, 1110 in
    // sum and so past the limit of 1000. The tree ends at wide7, eight levels down, so the depth
    // limit cannot be what refuses it. Drawn in full it would come to over a hundred million
    // sub-labels.
    tree("wide", 7, 10);
    // From deep0 to deep9 are ten levels, two too many; a label that starts at deep2 reaches deep9
    // on the eighth level and is drawn. One sub-label per level keeps the count far below its own
    // limit.
    tree("deep", 9, 1);
    // One byte per character, so the length is the byte count the limit is stated in: this text is
    // drawn, and one more "7" makes the 100001 bytes the faults report.
    const std::string longest(kLongestText, '7');
    // Limits that overlap are told apart by their numbers: 101 × 100 labels pass the limit of 1000
    // each way but make 10100 on the page, while 1000 × 10 make just 10000 and are drawn. Likewise
    // a page width of 14401 is within the general range of 1000000 and fails only as a page
    // measure.
    struct Case {
        std::string code;
        std::optional<std::string> reason; // none: drawn
        // Entry number and type the fault has to point at. None beside a reason means that the
        // place is not compared.
        std::optional<DesignItem> item;
    } cases[] = {
        // Labels across and down, and on the page.
        {design(settings(R"("label_count_x": "1001")")),
         "label_count_x: a page holds at most 1000 labels across and down, not 1001",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_count_y": 1e9)")),
         "label_count_y: a page holds at most 1000 labels across and down, not 1000000000",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_count_x": "99999999999999")")),
         "label_count_x: a page holds at most 1000 labels across and down, not 99999999999999",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_count_x": "-3")")),
         "label_count_x: a page needs at least one label", DesignItem{0, "#Label"}},
        {design(settings(R"("label_count_x": "101", "label_count_y": "100")")),
         "label_count_x, label_count_y: a page holds at most 10000 labels, not 101 × 100",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_count_x": "1000", "label_count_y": "10")")), std::nullopt,
         std::nullopt},
        // Page measures, borders, resolution and the numbers of commands.
        {design(R"({"type": "#Label", "form": {"label_page_format": "mm",
            "label_page_width": "1e9", "label_page_height": "80"}})"),
         R"(label_page_width: "1e9" is out of range (at most 1000000 either way))",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_page_height": "1e308")")),
         R"(label_page_height: "1e308" is out of range (at most 1000000 either way))",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_page_width": "14401")")),
         "label_page_width: a page measures at most 14400 pt (200 in), not 14401 pt",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_page_width": "14400", "label_page_height": "14400")")),
         std::nullopt, std::nullopt},
        {design(settings(R"("label_top_border": "-20000")")),
         "label_top_border: a page measures at most 14400 pt (200 in), not -20000 pt",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_resolution": "-300")")),
         "label_resolution: a printer resolution lies between 1 and 4800 dpi, not -300",
         DesignItem{0, "#Label"}},
        {design(settings(R"("label_resolution": "0")")),
         "label_resolution: a printer resolution lies between 1 and 4800 dpi, not 0",
         DesignItem{0, "#Label"}},
        {design(settings(), field("x", "field", R"("fontSize": "inf")")),
         R"(fontSize: "inf" is out of range (at most 1000000 either way))", DesignItem{1, "field"}},
        {design(settings(), field("x", "multi", R"("fontSize": -2e6)")),
         "fontSize: -2e+06 is out of range (at most 1000000 either way)", DesignItem{1, "multi"}},
        {design(settings(), field("x", "multi", R"("numColumns": "1001")")),
         "numColumns: a text has at most 1000 columns, not 1001", DesignItem{1, "multi"}},
        {design(settings(), R"({"type": "bitmapGrid", "position": {"top": 5, "left": 5,
            "width": 90, "height": 90}, "form": {"gridSizeX": "2", "gridSizeY": 1e9,
            "data": {"type": "static", "value": "a.png"}}})"),
         "gridSizeY: a grid has at most 1000 cells across and down, not 1000000000",
         DesignItem{1, "bitmapGrid"}},
        // Sub-labels: eight levels deep at most, and a thousand to a label.
        {design(settings(), sublabels("wide0", 10)),
         "sublabel: a label holds at most 1000 sub-labels", std::nullopt},
        {design(settings(), sublabels("deep0", 1)),
         "sublabel: sub-labels nest at most 8 levels deep", std::nullopt},
        {design(settings(), sublabels("deep2", 1)), std::nullopt, std::nullopt},
        // Text of a command, a barcode's too.
        {design(settings(), field(longest + "7")),
         "data: a command draws at most 100000 bytes of text, not 100001", DesignItem{1, "field"}},
        {design(settings(), field(longest + "7", "bar", R"("barcodeType": "Code-128")")),
         "data: a command draws at most 100000 bytes of text, not 100001", DesignItem{1, "bar"}},
        {design(settings(), field(longest)), std::nullopt, std::nullopt},
        // Copies of a label.
        {design(settings(R"("label_count": {"type": "static", "value": "10001"})")),
         "label_count: at most 10000 copies of a label, not 10001", DesignItem{0, "#Label"}},
        // Past what an int holds is more copies still, not one.
        {design(settings(R"("label_count": {"type": "static", "value": "2147483648"})")),
         "label_count: at most 10000 copies of a label, not 2147483648", DesignItem{0, "#Label"}},
        {design(settings(R"("label_count": {"type": "static", "value": "1e30"})")),
         "label_count: at most 10000 copies of a label, not "
         "1000000000000000019884624838656",
         DesignItem{0, "#Label"}},
    };
    // All cases run on one fixture, so a drawn case after a refused one also shows that the
    // refusal left the generator usable.
    for (const Case& c : cases) {
        const ProduceResult r = g.produce({.code = c.code});
        // Cut short because the long-text cases carry over 100000 bytes of design.
        const std::string what = c.reason.value_or("drawn") + " " + c.code.substr(0, 200);
        if (!c.reason) {
            EXPECT_GT(r.pageCount, 0) << what << ": " << r.pdf.value_or("").substr(0, 300);
            continue;
        }
        // An assertion that ends the test, since the fault is dereferenced next; a case that
        // should be drawn but is not lets the loop go on.
        ASSERT_TRUE(r.designFault) << what << ": " << r.pdf.value_or("").substr(0, 300);
        // The whole text is compared, so a change to a message's wording, or to how it prints a
        // number such as 1e30, has to be made in the table too.
        EXPECT_EQ(r.designFault->reason, *c.reason);
        // Sub-label faults lie in the stored design nearest to them.
        if (c.item) {
            EXPECT_EQ(r.designFault->item, c.item) << what;
        }
    }
}

// 100 × 100 labels fill a page with 10000, so 20001 labels take two full pages and a third for the
// last one. The count comes with the request and not from the design's label_count, whose limit of
// 10000 copies does not stop it.
TEST(DesignLimits, ThePageGridAtItsLimitHoldsEveryLabel)
{
    GeneratorFixture g;
    const ProduceResult r = g.produce(
        {.code = design(settings(R"("label_count_x": "100", "label_count_y": "100")"), field("x")),
         .count = 20001});
    ASSERT_EQ(r.pageCount, 3) << r.pdf.value_or("");
}

TEST(DesignLimits, AJobOfMoreRecordsThanTheSettingAllowsIsRefused)
{
    GeneratorFixture g;
    // Set before the first production, so that both jobs below run under a limit of 3 records.
    g.config = base::Config(base::Json(
        base::JsonObject{{"producer", base::Json(base::JsonObject{{"maxJobRecords", 3}})}}));
    // Written out because field() makes static data only; this one reads the CSV column "n".
    const std::string code =
        design(settings(R"("label_data_format": "csv")"),
               R"({"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 90},
                   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "n",
                   "value": ""}}})");
    // The header line is not a record: three values make three records, just at the limit, with a
    // page for each.
    const ProduceResult three = g.produce({.code = code, .data = std::string("n\n1\n2\n3\n")});
    EXPECT_EQ(three.pageCount, 3) << three.pdf.value_or("");
    // Five records, two past the limit. The message names the limit and the setting behind it, not
    // the number of records found.
    const ProduceResult four = g.produce({.code = code, .data = std::string("n\n1\n2\n3\n4\n5\n")});
    ASSERT_TRUE(four.designFault) << four.pdf.value_or("");
    EXPECT_EQ(four.designFault->reason, "the job data holds more than 3 records, the most one job "
                                        "draws (producer.maxJobRecords)");
}

} // namespace
} // namespace dravo::label
