// Label descriptions loaded from their stored text: the "#Label" entry's page set-up on each kind
// of canvas, the order in which commands are built and nested, and the "#Label" form.

#include "base/error.h"
#include "base/json.h"
#include "font/font_catalogue.h"
#include "form/data_canvas.h"
#include "form/form_class.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/description/container_command.h"
#include "label/description/design_fault.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_command.h"
#include "label/description/label_description.h"
#include "label/description/label_target.h"
#include "label/description/layout_commands.h"
#include "label/description/simul_canvas.h"
#include "label/description/walk_targets.h"
#include "label/engine_fixture.h"
#include "pdf/page_format.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;
using base::parseJson;

/// A canvas without job data.
struct NoData : form::DataCanvas {
    // Scripts give back the value they were handed and both the job data and the language are
    // absent, so an address computed on this canvas can come from the description alone.
    form::JobData* parms() override { return nullptr; }
    std::optional<std::string> language() const override { return std::nullopt; }
    Json runScript(const std::string&, Json value) override { return value; }
};

using Engine = testing::LabelEngine;

/// A description of the "#Label" entry with `form` (JSON object text) alone.
std::string labelOnly(const std::string& form)
{
    // `form` is spliced in as raw text, not as a JSON string, so it has to be a complete object:
    // "{}" gives [{"type": "#Label", "form": {}}]. The entry has no id and goes through the
    // `.code` route of a load.
    return R"([{"type": "#Label", "form": )" + form + "}]";
}

// One stored form and the page set-up expected from it. All sizes and offsets are in points,
// whatever unit the form states, and `dimensions` holds the number of labels across first, then
// down.
struct PageCase {
    const char* what;
    std::string form;
    double xPage, yPage, xSize, ySize, xOffset, yOffset;
    std::pair<int, int> dimensions;
};

// Covers the way from stored text to points: convert each measure by its unit, take the borders
// off the page, then divide what is left by the counts.
TEST(LabelSettings, SetThePageUpFromTheStoredForm)
{
    // Worked through for the 2 x 3 sheet: 100 mm is 283.46 pt, less two borders of 14.17 leaves
    // 255.12, and half of that is the width 127.56. Down, 170.08 less 28.35 is 141.73, a third of
    // which is 47.24. The offsets are the left and top borders. Counts differ by JSON type: the
    // text "2.5" is no whole number and becomes 1, while the number 2.5 is cut to 2, giving 792 /
    // 2 = 396.
    const PageCase cases[] = {
        {"all defaults", "{}", 612, 792, 612, 792, 0, 0, {1, 1}},
        {"points as a unit",
         R"({"label_page_format": "pt", "label_page_width": 300,
          "label_page_height": "200"})",
         300,
         200,
         300,
         200,
         0,
         0,
         {1, 1}},
        {"inches",
         R"({"label_page_format": "in", "label_page_width": "4",
          "label_page_height": "6"})",
         288,
         432,
         288,
         432,
         0,
         0,
         {1, 1}},
        {"a named format keeps its stored points",
         R"({"label_page_format": "PortraitA4",
          "label_page_width": "595", "label_page_height": "842"})",
         595,
         842,
         595,
         842,
         0,
         0,
         {1, 1}},
        // The figures of double arithmetic in the stated order, compared exactly.
        {"millimetres with borders, 2 x 3",
         R"({"label_page_format": "mm",
          "label_page_width": "100", "label_page_height": "60", "label_count_x": "2",
          "label_count_y": "3", "label_left_border": "5", "label_right_border": "5",
          "label_top_border": "5", "label_bottom_border": "5"})",
         283.46456692913387,
         170.0787401574803,
         127.55905511811024,
         47.24409448818898,
         14.173228346456693,
         14.173228346456693,
         {2, 3}},
        {"millimetres with borders, 2 x 1",
         R"({"label_page_format": "mm",
          "label_page_width": "100", "label_page_height": "50", "label_count_x": 2,
          "label_left_border": "5", "label_right_border": "5", "label_top_border": "5",
          "label_bottom_border": "5"})",
         283.46456692913387,
         141.73228346456693,
         127.55905511811024,
         113.38582677165354,
         14.173228346456693,
         14.173228346456693,
         {2, 1}},
        {"an unreadable count is one label",
         R"({"label_count_x": " 3 ",
          "label_count_y": "abc"})",
         612,
         792,
         204,
         792,
         0,
         0,
         {3, 1}},
        {"a count as text must be whole, a number is cut",
         R"({"label_count_x": "2.5",
          "label_count_y": 2.5})",
         612,
         792,
         612,
         396,
         0,
         0,
         {1, 2}},
        {"centimetres",
         R"({"label_page_format": "cm", "label_page_width": "10",
          "label_page_height": "5", "label_top_border": "1"})",
         10 * 28.346456692913385,
         5 * 28.346456692913385,
         10 * 28.346456692913385,
         5 * 28.346456692913385 - 28.346456692913385,
         0,
         28.346456692913385,
         {1, 1}},
    };
    // The engine serves all cases, while each case gets a description of its own, so no setting of
    // an earlier form can leak into a later one.
    Engine engine;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        LabelDescription d = engine.description();
        ASSERT_TRUE(d.loadCode({.code = labelOnly(c.form)}));
        const PageSetup& s = d.pageSetup;
        // EXPECT_EQ compares doubles bit for bit here. Converting the difference of two millimetre
        // values instead of converting each and then subtracting can change the last digit and
        // fail these lines.
        EXPECT_EQ(s.xPageSize, c.xPage);
        EXPECT_EQ(s.yPageSize, c.yPage);
        EXPECT_EQ(s.xSize, c.xSize);
        EXPECT_EQ(s.ySize, c.ySize);
        EXPECT_EQ(s.xOffset, c.xOffset);
        EXPECT_EQ(s.yOffset, c.yOffset);
        EXPECT_EQ(s.dimensions, c.dimensions);
        // The description repeats sizes of the set-up as members of its own; both copies have to
        // agree after a load.
        EXPECT_EQ(d.xSize, c.xSize);
        EXPECT_EQ(d.yPageSize, c.yPage);
    }
}

// Two parts: the defaults of an entry that stores nothing, then the reader chosen for each data
// format together with the other data settings.
TEST(LabelSettings, DataSettingsAndResolution)
{
    // A new design stores the bare entry, and read by id it is not migrated: every default.
    Engine engine;
    engine.designs.stored["new"] = R"([{"type": "#Label"}])";
    LabelDescription d = engine.description();
    // Loading by id takes the stored text without migration, so the page format below is the
    // declared default "PortraitLetter". The same bare entry passed as code would come out as
    // "pt".
    ASSERT_TRUE(d.loadCode({.id = "new"}));
    EXPECT_EQ(d.pageSetup.xSize, 612);
    EXPECT_EQ(d.pageSetup.dataParser, "jparser.ReadJsonJob");
    EXPECT_EQ(d.pageSetup.labelPath, "/");
    EXPECT_EQ(d.pageSetup.labelPageFormat, "PortraitLetter");
    EXPECT_FALSE(d.pageSetup.labelData);
    EXPECT_EQ(d.resolution, 600.0);
    EXPECT_TRUE(d.pageSetup.labelKey);
    EXPECT_TRUE(d.pageSetup.counterPath);
    EXPECT_FALSE(d.settings().wrkLabelScript);

    // Only the formats with a reader of their own are told apart: csv and ods here, xml in the
    // canvas test below. An unknown format such as "txt" and an empty one both end at the JSON
    // reader.
    const std::pair<const char*, const char*> readers[] = {{"csv", "jparser.ReadCsvJob"},
                                                           {"ods", "jparser.ReadOdsJob"},
                                                           {"txt", "jparser.ReadJsonJob"},
                                                           {"", "jparser.ReadJsonJob"}};
    // The same description is loaded again in every round, so a reader left over from the round
    // before would show up as a wrong value.
    for (const auto& [format, reader] : readers) {
        ASSERT_TRUE(
            d.loadCode({.code = labelOnly(R"({"label_data_format": ")" + std::string(format) +
                                          R"(", "label_data": "D1", "label_xpath": "/r/i",
                                                  "label_resolution": " 203 ",
                                                  "labelScript": "val = 1"})")}));
        EXPECT_EQ(d.pageSetup.dataParser, reader) << format;
    }
    // These read what the last round left, the one with the empty format. The other settings are
    // the same in each round, and the blanks around " 203 " do not hinder its conversion to 203.0.
    EXPECT_EQ(d.pageSetup.labelData, "D1");
    EXPECT_EQ(d.pageSetup.labelPath, "/r/i");
    EXPECT_EQ(d.resolution, 203.0);
    EXPECT_EQ(d.settings().wrkLabelScript, "val = 1");
}

// Page measures are stricter than counts: a count that is no number becomes 1, but a count of
// zero, which would divide the page by zero, is refused, as is a measure or resolution that cannot
// be read.
TEST(LabelSettings, RefuseMeasuresThatAreNoNumbersAndEmptyGrids)
{
    Engine engine;
    // An empty border is not taken as 0, a decimal comma is not accepted, and an explicit null
    // does not stand for the default. Zero is refused both as text and as a number.
    for (const char* form : {R"({"label_count_y": "0"})", R"({"label_count_x": 0})",
                             R"({"label_left_border": ""})", R"({"label_page_width": "12,5"})",
                             R"({"label_page_height": null})", R"({"label_resolution": "x"})"}) {
        LabelDescription d = engine.description();
        EXPECT_THROW(d.loadCode({.code = labelOnly(form)}), base::ValueError) << form;
    }
}

/// A host canvas of `xSize` × `ySize` points for embedded designs.
struct Host : LoadTarget {
    // The host's page of 600 × 800 differs from the default 612 × 792 of a design, so an expected
    // page size tells which of the two was used.
    Host(double x, double y) : size{x, y, 600, 800} {}
    LabelGeometry size;
    LabelGeometry geometry() const override { return size; }
    // An embedded design records what it needs on the simulation canvas; its settings must not
    // reach the host's page, so any such call fails the running test.
    void setUp(const PageSetup&) override { ADD_FAILURE() << "the host's page was set up"; }
    // A resolution handed on to the host is ignored and does not count as a failure.
    void setResolution(double) override {}
};

TEST(LabelSettings, OnASimulationCanvasRecordTheCellsTheDesignTakes)
{
    Engine engine;
    Host host(40, 20);
    // Loads `form` onto a simulation canvas whose cell is `w` × `h` and returns that canvas with
    // its recorded figures. The description ends with the call, the canvas and the host live on.
    // An error thrown by the load passes through to the caller, which the check of an unreadable
    // count relies on.
    const auto embed = [&](const std::string& form, bool scale, double w = 40, double h = 20) {
        SimulCanvas simul(w, h, host, scale);
        LabelDescription d = engine.description();
        d.loadCode({.canvas = &simul, .code = labelOnly(form)});
        return simul;
    };

    SimulCanvas own = embed(R"({"label_page_format": "pt", "label_page_width": "100",
                               "label_page_height": "50", "label_resolution": "300"})",
                            false);
    // The cells needed are the design's size over the cell's, rounded up: 100 / 40 and 50 / 20 are
    // both 2.5 and take 3 cells each way.
    EXPECT_EQ(own.xNeeded, 3);
    EXPECT_EQ(own.yNeeded, 3);
    EXPECT_EQ(own.xSize, 100);
    EXPECT_EQ(own.ySize, 50);
    EXPECT_EQ(own.xPageSize, 100);
    EXPECT_EQ(own.resolution, 300);

    // A design of exactly one host cell takes one cell, though the quotient of the two
    // computed sizes lies a hair above 1: 50 mm in a cell of a 150 mm sheet of three.
    const double f = 2.8346456692913384;
    const double cell = (150 * f - 0 * f - 0 * f) / 3;
    // Guards the case itself: if the quotient were not above 1, plain rounding up would also give
    // 1 and the next expectations would prove nothing. With the excess in place, plain rounding up
    // would give 2.
    ASSERT_GT((50 * f) / cell, 1.0);
    SimulCanvas one = embed(R"({"label_page_format": "mm", "label_page_width": "50",
                               "label_page_height": "30"})",
                            false, cell, 30 * f);
    EXPECT_EQ(one.xNeeded, 1);
    EXPECT_EQ(one.yNeeded, 1);

    // What cannot be computed falls back to the host's cell, and the counts keep theirs.
    SimulCanvas fallback = embed(R"({"label_bottom_border": ""})", false);
    EXPECT_EQ(fallback.xSize, 40);
    EXPECT_EQ(fallback.ySize, 20);
    EXPECT_EQ(fallback.xNeeded, 1);
    EXPECT_EQ(fallback.yNeeded, 1);
    EXPECT_EQ(fallback.xPageSize, 612);
    // With a cell width of 0 the count across fails first, so it keeps its 1 and the width falls
    // back to the host's 40, not to the design's 612.
    SimulCanvas noCell = embed("{}", false, 0, 20);
    EXPECT_EQ(noCell.xNeeded, 1);
    EXPECT_EQ(noCell.xSize, 40);
    // The count across stands when only the one down fails.
    SimulCanvas noRow = embed("{}", false, 40, 0);
    // 612 / 40 is 15.3, so 16 cells across are recorded before the division by the zero height
    // fails.
    EXPECT_EQ(noRow.xNeeded, 16);
    EXPECT_EQ(noRow.yNeeded, 1);
    EXPECT_EQ(noRow.ySize, 20);
    // A zero count, refused when a page is set up, is here one more size that cannot be computed
    // and gives the host's height.
    EXPECT_EQ(embed(R"({"label_count_y": "0"})", false).ySize, 20);
    // Counts have no fall-back here.
    EXPECT_THROW(embed(R"({"label_count_x": "abc"})", false), base::ValueError);

    // Scaled: the host's sizes, whatever the design says.
    SimulCanvas scaled = embed(R"({"label_page_width": "100", "label_resolution": "203"})", true);
    // The design's width of 100 is disregarded and no cells beyond the first are taken, but its
    // resolution is still recorded.
    EXPECT_EQ(scaled.xSize, 40);
    EXPECT_EQ(scaled.ySize, 20);
    EXPECT_EQ(scaled.xPageSize, 600);
    EXPECT_EQ(scaled.yPageSize, 800);
    EXPECT_EQ(scaled.xNeeded, 1);
    EXPECT_EQ(scaled.resolution, 203);
}

// Follows the settings onto a real label canvas and checks that the commands after the "#Label"
// entry are placed with the size that entry produced.
TEST(LabelSettings, SetUpALabelCanvasWhoseGridFollows)
{
    Engine engine;
    font::FontCatalogue catalogue(std::vector<std::string>{});
    Label canvas(catalogue);
    // The target passes the loaded set-up on to `canvas`, which is itself built on the catalogue.
    // The three are declared in that order so that each is destroyed before the one it was built
    // on.
    LabelTarget target(canvas);
    LabelDescription d = engine.description();
    // The "#Label" entry has to come first: the box after it is stored in percent and needs the
    // cell size to become points.
    ASSERT_TRUE(d.loadCode(
        {.canvas = &target, .code = R"([{"type": "#Label", "form": {"label_page_format": "mm",
                    "label_page_width": "100", "label_page_height": "50", "label_count_x": "2",
                    "label_left_border": "5", "label_right_border": "5",
                    "label_top_border": "5", "label_bottom_border": "5",
                    "label_resolution": "203", "label_data_format": "xml"}},
                    {"type": "box", "form": {}, "position": {"left": 50, "top": 0,
                    "width": 50, "height": 100}},
                    {"type": "multi", "form": {"font": "Helvetica-Bold"}},
                    {"type": "field", "form": {"font": "Courier"}}])"}));
    // The canvas is initialized after the load, when the counts, borders and page size it works
    // from are known.
    canvas.initialize();
    EXPECT_EQ(canvas.xCount, 2);
    EXPECT_EQ(canvas.yCount, 1);
    EXPECT_EQ(canvas.pageSize, (pdf::PageSize{283.46456692913387, 141.73228346456693}));
    EXPECT_EQ(canvas.xOffset, 14.173228346456693);
    EXPECT_EQ(canvas.resolution, 203);
    EXPECT_EQ(canvas.dataParser, "jparser.ReadXmlJob");
    EXPECT_EQ(target.setup().dataFormat, "xml");
    // The box's position is read against the cell the "#Label" entry set.
    ASSERT_EQ(d.cmds.size(), 4u);
    EXPECT_EQ(d.cmds[2]->formClass().name(), "MultiFieldCommand");
    EXPECT_EQ(d.cmds[3]->get("font"), Json("Courier"));
    const Position& box = d.cmds[1]->box();
    // Positions are percentages of the 127.56 × 113.39 cell, with y counted upwards from the
    // bottom edge. Left 50 gives x1 = 63.78 and width 50 takes x2 to the full width; top 0 is y1
    // at the full height, and a height of 100 brings y2 down to 0.
    EXPECT_DOUBLE_EQ(box.x1, 127.55905511811024 / 2);
    EXPECT_DOUBLE_EQ(box.x2, 127.55905511811024);
    EXPECT_DOUBLE_EQ(box.y1, 113.38582677165354);
    EXPECT_DOUBLE_EQ(box.y2, 0);
}

// Lets a list of commands stand inside EXPECT_EQ: the call's parentheses keep the preprocessor
// from splitting the macro's arguments at the commas between the braces.
std::vector<BaseCommand*> list(std::initializer_list<BaseCommand*> commands)
{
    return commands;
}

// Commands fall into two lists. `cmds` keeps the label settings and whatever is drawn, in stored
// order; `prepare` keeps the top-level containers and sub-labels, which reach their members
// through `subfields`.
TEST(DescriptionLoading, NestsLayoutCommandsByGuid)
{
    Engine engine;
    LabelDescription d = engine.description();
    // Stored without positions, which the migration sets to the whole label: every member has
    // the same centre, so the container's sort keeps the order in which they were nested.
    ASSERT_TRUE(d.loadCode({.code = R"([
        {"type": "#Label", "form": {}},
        {"type": "box", "form": {"container": "g1"}},
        {"type": "container", "form": {"guid": "g2", "container": "g1"}},
        {"type": "sublabel", "form": {"container": "g1", "guid": "stored"}},
        {"type": "container", "form": {"guid": "g1"}},
        {"type": "line", "form": {"container": "nowhere"}},
        {"type": "container", "form": {"guid": ""}},
        {"type": "container", "form": {"guid": "g3", "container": "gx"}},
        {"type": "bar", "form": {"container": "g3"}},
        {"type": "sublabel", "form": {}}
    ])"}));
    auto& c = d.cmds;
    // Ten entries leave four here: "#Label", box, line and bar. The containers and sub-labels are
    // not among them.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_NE(dynamic_cast<LabelCommand*>(c[0]), nullptr);
    // g1 is stored after three entries that name it as their container, so a parent need not come
    // before its members. Using `at` turns an empty list into an exception instead of an invalid
    // read.
    auto* g1 = dynamic_cast<ContainerCommand*>(d.prepare.at(0));
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->guid(), "g1");
    // Top level in the order the guids occur; the sub-label's guid is its own, never stored.
    ASSERT_EQ(d.prepare.size(), 2u);
    auto* loose = dynamic_cast<SubLabelCommand*>(d.prepare[1]);
    ASSERT_NE(loose, nullptr);
    // Only the length can be checked, since the guid is made anew for every load.
    EXPECT_EQ(loose->guid().size(), 36u);
    // Nested layout commands first, then the drawn ones, which stay in `cmds`.
    ASSERT_EQ(g1->subfields.size(), 3u);
    auto* g2 = dynamic_cast<ContainerCommand*>(g1->subfields[0]);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(g2->guid(), "g2");
    auto* inner = dynamic_cast<SubLabelCommand*>(g1->subfields[1]);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner->guid(), "stored");
    // The pointers are compared: the container refers to the very command held in `cmds`, so a box
    // moved by its container is drawn at its new place.
    EXPECT_EQ(g1->subfields[2], c[1]);
    // g3 names a container that does not exist: it is prepared nowhere, its box is still drawn.
    EXPECT_EQ(c[3]->formClass().name(), "BarCommand");
}

// A repeated guid replaces the earlier container but inherits its position in the order, here
// ahead of "b".
TEST(DescriptionLoading, ALaterContainerOfTheSameGuidTakesTheFirstPlace)
{
    Engine engine;
    LabelDescription d = engine.description();
    ASSERT_TRUE(d.loadCode({.code = R"([
        {"type": "#Label"},
        {"type": "container", "form": {"guid": "a", "axis": "X"}},
        {"type": "box", "form": {"container": "a"}},
        {"type": "container", "form": {"guid": "b"}},
        {"type": "container", "form": {"guid": "a", "axis": "Y"}},
        {"type": "line", "form": {"container": "a"}}
    ])"}));
    ASSERT_EQ(d.prepare.size(), 2u);
    auto* a = dynamic_cast<ContainerCommand*>(d.prepare[0]);
    // The axis tells the two containers apart: "Y" belongs to the later one.
    EXPECT_EQ(a->get("axis"), Json("Y"));
    EXPECT_EQ(dynamic_cast<ContainerCommand*>(d.prepare[1])->guid(), "b");
    // The box was stored before the second "a" and the line after it, and both end up in the
    // surviving container. Membership goes by guid, not by which container existed when an entry
    // was read.
    EXPECT_EQ(a->subfields, list({d.cmds[1], d.cmds[2]}));
}

// A fault keeps its ordinary error type, so callers that catch KeyError go on working, and carries
// a report of the design and entry as well.
TEST(DescriptionLoading, AnEntryThatCannotBeBuiltIsMarkedAsAFaultOfTheDesign)
{
    Engine engine;
    // Entries count from 0 with the label settings included, so the one without a type is number
    // 2. The bar before it builds without trouble.
    engine.designs.stored["d-7"] = R"([{"type": "#Label"}, {"type": "bar"}, {"form": {}}])";
    LabelDescription d = engine.description();
    // Caught as the error it is, and as the design's fault at its entry.
    try {
        d.loadCode({.id = "d-7"});
        FAIL() << "an entry without a kind was built";
    } catch (const base::KeyError& e) {
        // The thrown object is both a KeyError and a DesignFault. The cross-cast finds the second
        // part only because the error is caught by reference; a copy would have been cut down to
        // the KeyError.
        const auto* fault = dynamic_cast<const DesignFault*>(&e);
        ASSERT_TRUE(fault);
        // The entry's type is empty because that is exactly what is absent, which also explains
        // the empty brackets in the text form below.
        EXPECT_EQ(fault->report(), (DesignFaultReport{.reason = R"(an entry without "type")",
                                                      .design = "d-7",
                                                      .item = DesignItem{2, ""}}));
        EXPECT_EQ(fault->report().text(), R"(entry 2 (): an entry without "type")");
        // The design's id is written inside "item", after the index and type. Comparing the whole
        // text fixes the order of the keys too.
        EXPECT_EQ(base::toJson(fault->report().toJson()),
                  R"({"error": "an entry without \"type\"", "item": {"index": 2, "type": "", )"
                  R"("design": "d-7"}})");
    }
    // What is not the design's (here: no design source at all) carries no mark.
    const DescriptionServices noSource{engine.kinds};
    LabelDescription unsourced(noSource);
    try {
        unsourced.loadCode({.id = "d-7"});
        FAIL() << "read without a design source";
    } catch (const base::ValueError& e) {
        EXPECT_FALSE(dynamic_cast<const DesignFault*>(&e)) << e.what();
    }
}

TEST(DescriptionLoading, RefusesKindsOutsideTheTableAndEntriesThatAreNone)
{
    Engine engine;
    // An unknown kind and a missing one give the same error type. "multiField" is no alias: the
    // table's name for that kind is "multi".
    for (const char* code : {R"([{"type": "#Label"}, {"type": "multiField"}])",
                             R"([{"type": "newField"}])", R"([{"form": {}}])"}) {
        LabelDescription d = engine.description();
        EXPECT_THROW(d.loadCode({.code = code}), base::KeyError) << code;
    }
    // One description takes all the refused loads below and then a good one, so an error must not
    // leave it unable to load again.
    LabelDescription d = engine.description();
    // Wrong shapes are kept apart from wrong names: an object instead of a list and a number as
    // type are TypeErrors, cut-off text is a ParseError, and so is a request with neither code nor
    // id.
    EXPECT_THROW(d.loadCode({.code = R"({"type": "#Label"})"}), base::TypeError);
    EXPECT_THROW(d.loadCode({.code = R"([{"type": 3}])"}), base::TypeError);
    EXPECT_THROW(d.loadCode({.code = "[{"}), base::ParseError);
    EXPECT_THROW(d.loadCode({}), base::ParseError);
    // An override of the resolution needs a first entry with a form.
    EXPECT_THROW(d.loadCode({.code = "[]", .resolution = Json(300)}), base::Error);
    // An empty list is a valid load with no commands. The lack of label settings only shows when
    // they are asked for, so a caller of `settings()` has to be ready for the ValueError.
    ASSERT_TRUE(d.loadCode({.code = "[]"}));
    EXPECT_TRUE(d.cmds.empty());
    EXPECT_THROW(d.settings(), base::ValueError);
}

// Sets out which source a load uses, what it does to the text, and what remains from the load
// before.
TEST(DescriptionLoading, ReadsStoredDesignsAsTheyAreAndTextMigrated)
{
    Engine engine;
    engine.designs.stored["D1"] = R"([{"type": "#Label", "form": {}}, {"type": "box"}])";
    LabelDescription d = engine.description();

    // By id the store's text is current already; the code is not looked at.
    ASSERT_TRUE(d.loadCode({.code = "not read", .id = "D1"}));
    EXPECT_EQ(d.id, "D1");
    EXPECT_EQ(d.settings().setting("label_page_format"), "PortraitLetter");
    EXPECT_EQ(d.cmds.size(), 2u);

    // A design the store does not have leaves the earlier load in place.
    EXPECT_FALSE(d.loadCode({.code = R"([{"type": "#Label"}])", .id = "gone"}));
    EXPECT_EQ(d.id, "D1");
    EXPECT_EQ(d.cmds.size(), 2u);

    // Text is brought to its current form first: an old "#Label" entry gains its unit.
    ASSERT_TRUE(d.loadCode({.code = R"([{"type": "#Label"}])", .id = ""}));
    EXPECT_EQ(d.id, "");
    EXPECT_EQ(d.settings().setting("label_page_format"), "pt");

    // A resolution given replaces the stored one, as text, before the entry is restored.
    ASSERT_TRUE(d.loadCode({.id = "D1", .resolution = Json(300)}));
    // The number 300 arrives in the form as the text "300", the shape in which stored measures are
    // kept, while `resolution` is numeric again.
    EXPECT_EQ(d.settings().get("label_resolution"), Json("300"));
    EXPECT_EQ(d.resolution, 300);

    // Each load gives sub-labels identities of their own.
    engine.designs.stored["S"] = R"([{"type": "#Label"}, {"type": "sublabel"}])";
    ASSERT_TRUE(d.loadCode({.id = "S"}));
    // A copy of the guid is taken, since the next load replaces the commands it was read from.
    const std::string first = dynamic_cast<PrepareCommand*>(d.prepare.at(0))->guid();
    ASSERT_TRUE(d.loadCode({.id = "S"}));
    EXPECT_NE(dynamic_cast<PrepareCommand*>(d.prepare.at(0))->guid(), first);
}

// `loadForJob` is the strict form of `loadCode`: an unknown design and one whose first entry is
// not "#Label" throw a ValueError with the id in its message, where the plain load returns false
// or succeeds.
TEST(DescriptionLoading, AJobNeedsTheDesignWholeAndSaysWhich)
{
    Engine engine;
    engine.designs.stored["empty"] = "[]";
    engine.designs.stored["boxFirst"] = R"([{"type": "box"}, {"type": "#Label"}])";
    const std::pair<const char*, const char*> cases[] = {
        {"gone", "design gone cannot be read"},
        {"empty", "design empty does not begin with its label settings"},
        {"boxFirst", "design boxFirst does not begin with its label settings"},
    };
    for (const auto& [id, message] : cases) {
        LabelDescription d = engine.description();
        try {
            d.loadForJob({.id = id});
            // ADD_FAILURE records the fault and lets the loop continue, so each id is tried even
            // if an earlier one loads.
            ADD_FAILURE() << id << " loaded";
        } catch (const base::ValueError& e) {
            // Searching for a part of the text leaves room for whatever else the error puts around
            // it.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    LabelDescription d = engine.description();
    // Text without an id is enough for a job as long as it begins with the label settings.
    EXPECT_NO_THROW(d.loadForJob({.code = R"([{"type": "#Label"}])"}));
}

/// The names of the "#Label" form's fields after the tab strip, in form order.
std::vector<std::string> settingNames(const form::FormClass& c)
{
    // Keeps the entries of kind Field except the tab strip, in the order in which the form class
    // lists them; the tests compare that order as it stands.
    std::vector<std::string> names;
    for (const auto& [name, field] : c.fields())
        if (field->kind() == form::FieldKind::Field && name != "tabs")
            names.push_back(name);
    return names;
}

// Pins the order of the settings, the input data built from them and the tabs they are shown on.
TEST(LabelSettings, DeclareTheFormInTheDesignersOrder)
{
    Engine engine;
    const std::unique_ptr<BaseCommand> all = engine.kinds.make("#Label");
    // 46 names, a figure used again where the settings for lookups and references are taken out. A
    // setting added to the form has to be added in both places.
    const std::vector<std::string> expected{"name",
                                            "label_version_created",
                                            "label_edited",
                                            "label_description",
                                            "label_key",
                                            "label_page_size_set",
                                            "label_page_format",
                                            "label_page_width",
                                            "label_page_height",
                                            "label_resolution",
                                            "label_count_set",
                                            "label_count_x",
                                            "label_count_y",
                                            "label_count_prefix",
                                            "label_data_set",
                                            "label_data",
                                            "label_data_format",
                                            "label_xpath",
                                            "label_pull_set",
                                            "label_pull_url",
                                            "label_border_set",
                                            "label_left_border",
                                            "label_right_border",
                                            "label_top_border",
                                            "label_bottom_border",
                                            "label_positioning_set",
                                            "label_background",
                                            "label_mirror",
                                            "label_count",
                                            "label_header_set",
                                            "label_job_header",
                                            "label_job_trailer",
                                            "label_item_header",
                                            "label_item_trailer",
                                            "label_page_header",
                                            "label_page_trailer",
                                            "label_lng",
                                            "label_reference_type",
                                            "label_reference",
                                            "label_indirect_reference",
                                            "label_esl_size_set",
                                            "label_xSize",
                                            "label_ySize",
                                            "label_colors",
                                            "labelScript",
                                            "label_ToC"};
    EXPECT_EQ(settingNames(all->formClass()), expected);

    const auto input = [&](const char* name) {
        return Json(all->formClass().field(name)->input());
    };
    // The whole text is compared, so an added, missing or moved key fails as well. The value is
    // the text "612" and "readonly" the text "true", while the range holds numbers.
    EXPECT_EQ(base::toJson(input("label_page_width")),
              R"({"type": "number", "caption": "Width", "captionOri": "Width", "value": "612", )"
              R"("range": [1, 4000], "readonly": "true", "titleOri": "Width of the paper in )"
              R"(point (except if unit selected). Read-only if format selected", )"
              R"("captionWizard": "Width", "id": "label_page_width", "name": "label_page_width"})");
    EXPECT_EQ(input("label_xpath").at("open"), Json(true));
    EXPECT_EQ(input("label_mirror").at("yn"), Json(true));
    const Json pageSize = input("label_page_format").at("pageSize");
    // The factor from millimetres to points has to equal the one used when a page is set up, or
    // the form would show sizes that differ from those of the label.
    EXPECT_EQ(pageSize.at("conversion").at("mm"), Json(2.8346456692913384));
    EXPECT_EQ(pageSize.at("formatTab").at("PortraitLetter"), parseJson(R"({"x": 612, "y": 792})"));
    EXPECT_EQ(input("label_page_format").at("optionsOri").at("mm"), Json("Specified in mm"));

    // A hidden setting shows nothing; the data format has neither value nor options.
    const form::FieldBase& format = *all->formClass().field("label_data_format");
    const Json node = format.render(all->formClass(), {});
    EXPECT_EQ(node.at("caption"), Json(" "));
    EXPECT_EQ(node.at("style"), Json("display:none;"));
    EXPECT_FALSE(node.contains("value"));
    EXPECT_FALSE(node.contains("options"));

    // Tabs with settings on them, in the strip's order, and the wizard's own.
    const auto tabs = [&](bool wizard) {
        std::vector<std::string> names;
        const Json strip =
            all->formClass().field("tabs")->render(all->formClass(), {.isWiz = wizard});
        for (const auto& [name, entry] : strip.at("entries").members())
            names.push_back(name);
        return names;
    };
    EXPECT_EQ(tabs(false), (std::vector<std::string>{
                               "pageTab", "dataTab", "copiesTab", "languageTab", "separatorTab",
                               "tocTab", "generalTab", "scriptTab", "lookupTab", "referenceTab"}));
    EXPECT_EQ(tabs(true), std::vector<std::string>{"WizardGeneralTab"});
}

// Switching off both features removes settings from the form, but reading them still has to give a
// usable answer.
TEST(LabelSettings, WithoutLookupsAndTargetsTheirSettingsAreFixed)
{
    Engine engine({.lookupSupported = false, .referenceSupported = false});
    LabelDescription d = engine.description();
    ASSERT_TRUE(d.loadCode({.code = labelOnly("{}")}));
    LabelCommand& s = d.settings();
    // Eight of the 46 settings go. `setting` answers for a removed one with a fixed value,
    // "Print", or with nothing, instead of failing.
    EXPECT_EQ(settingNames(s.formClass()).size(), 46u - 8u);
    EXPECT_FALSE(s.formClass().field("label_reference_type"));
    EXPECT_EQ(s.setting("label_reference_type"), "Print");
    EXPECT_FALSE(s.setting("label_reference"));
    EXPECT_FALSE(d.pageSetup.labelKey);
    NoData canvas;
    // Without references there is no address to compute, and the canvas has no job data that could
    // supply one.
    EXPECT_FALSE(d.getAddress(canvas));

    // Stored values of undeclared settings still reach the command.
    ASSERT_TRUE(d.loadCode({.code = labelOnly(R"({"label_reference_type": "ESL"})")}));
    EXPECT_EQ(d.settings().setting("label_reference_type"), "ESL");
}

// The order of the table is part of the contract, since the kinds are listed in it, and so are the
// names under which stored entries find their commands.
TEST(CommandKinds, ListTheKindsWithTheLabelSettingsLast)
{
    Engine engine;
    const Json forms = engine.kinds.getFormFields();
    std::vector<std::string> kinds;
    for (const auto& [kind, form] : forms.members())
        kinds.push_back(kind);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"field", "bar", "price", "multi", "box", "line", "bitmap",
                                        "bitmapGrid", "container", "sublabel", "input", "#Label"}));
    EXPECT_EQ(engine.kinds.find("sublabel")->icon, "application_cascade");
    EXPECT_EQ(engine.kinds.find("container")->title, "Container");
    // Asking the table directly fails with the same error type as a load with an unknown kind.
    EXPECT_THROW(engine.kinds.make("multiField"), base::KeyError);
    // The container's form: axis, strategy and the hidden guid after the named command's.
    const std::vector<std::string> names =
        settingNames(engine.kinds.make("container")->formClass());
    // Compares the last three names only; the fields before them come from the general form of a
    // named command.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"axis", "strategy", "guid"}));
}

} // namespace
} // namespace dravo::label

namespace dravo::label {
namespace {

/// Both walks' targets, recording each call as "call:id".
struct Walker : DesignSaveTarget, DesignFormTarget {
    // One list takes the calls of both interfaces, so the order between different kinds of call
    // can be checked, and two walks in a row simply append.
    std::vector<std::string> calls;
    std::string save(const std::string& id, const std::string& info,
                     const std::string& ext) override
    {
        // Example: the design X is recorded as "save:X,Design,.tmd", and data D of format xls as
        // "save:D,Data,.xls".
        calls.push_back("save:" + id + "," + info + "," + ext);
        return id;
    }
    void saveDesign(const std::string& id) override { calls.push_back("design:" + id); }
    void saveGraphic(const std::string& id) override { calls.push_back("graphic:" + id); }
    void addLabel(const std::string& id) override { calls.push_back("label:" + id); }
    void appendForm(base::JsonObject input) override
    {
        // Only the name of an input is kept; an input without a name would break this line, so the
        // walk must supply one.
        calls.push_back("input:" + input.find("name")->text());
    }
};

// Every layout member needs a box; stored by id, nothing adds the default one.
const std::string kAll = R"("position": {"left": 0, "top": 0, "width": 100, "height": 100})";
// Put together from `kAll`, which has to be defined above it because constants of one source file
// are initialized in order. The sub-label lies two containers deep and names three designs: its
// value S and the mapped S1 and S2.
const std::string kWalked = R"([
    {"type": "#Label", "form": {"label_data": "D", "label_data_format": "xls",
     "label_background": "G", "label_job_header": "H", "label_page_trailer": "T",
     "label_count": {"type": "dynamic", "xPath": "copies"}}},
    {"type": "container", "form": {"guid": "outer"}, )" +
                            kAll + R"(},
    {"type": "container", "form": {"guid": "inner", "container": "outer"}, )" +
                            kAll + R"(},
    {"type": "sublabel", "form": {"container": "inner",
     "sublabel": {"type": "static", "value": "S", "mapping": {"a": "S1", "b": "S2"}}}, )" +
                            kAll + R"(},
    {"type": "box", "form": {"container": "inner"}, )" +
                            kAll + R"(}
])";

/// The design of `kWalked` loaded by id, and a walker for it.
class DescriptionWalks : public ::testing::Test {
protected:
    // A failed load is fatal here, and the test body is then not run on an empty description.
    void SetUp() override
    {
        engine.designs.stored["X"] = kWalked;
        ASSERT_TRUE(d.loadCode({.id = "X"}));
    }
    // The engine is declared before the description, which takes its services, and so is built
    // first and destroyed last.
    Engine engine;
    LabelDescription d{engine.services};
    Walker walker;
};

TEST_F(DescriptionWalks, ExportTheDesignWithWhatItNamesNestedOnesIncluded)
{
    // The design itself comes first, then those the sub-labels name, the data file with its format
    // as extension, the background graphic and the six headers and trailers. H is the job header
    // and T the page trailer; the four between are unset and reported with an empty id.
    d.save(walker);
    EXPECT_EQ(walker.calls,
              (std::vector<std::string>{"save:X,Design,.tmd", "design:S", "design:S1", "design:S2",
                                        "save:D,Data,.xls", "graphic:G", "design:H",
                                        "design:", "design:", "design:", "design:", "design:T"}));

    // Without a data format the data file is not collected.
    ASSERT_TRUE(d.loadCode({.code = labelOnly(R"({"label_data": "D"})")}));
    walker.calls.clear();
    d.save(walker);
    // Loaded from code, the design has no id to report. The graphic following at once shows that
    // no call for the data file stands between them.
    EXPECT_EQ(walker.calls.at(0), "save:,Design,.tmd");
    EXPECT_EQ(walker.calls.at(1), "graphic:");
}

TEST_F(DescriptionWalks, BuildTheProductionFormEmbeddedDesignsFirst)
{
    // Embedded designs come before the label's own inputs. The data input follows, then the six
    // headers and trailers, and last "copies", the path of the dynamic label count. The background
    // graphic asks for nothing here.
    d.createVForm(walker);
    EXPECT_EQ(walker.calls,
              (std::vector<std::string>{
                  "label:S", "label:S1", "label:S2", "input:labelData", "label:H",
                  "label:", "label:", "label:", "label:", "label:T", "input:copies"}));
}

TEST_F(DescriptionWalks, EndOnContainersThatNameThemselvesOrEachOther)
{
    // Such containers sit in no top-level one and are never drawn: the walks pass them over
    // and end, while the reachable sub-label is still found.
    engine.designs.stored["L"] = R"([{"type": "#Label"},
        {"type": "container", "form": {"guid": "self", "container": "self"}, )" +
                                 kAll + R"(},
        {"type": "container", "form": {"guid": "a", "container": "b"}, )" +
                                 kAll + R"(},
        {"type": "container", "form": {"guid": "b", "container": "a"}, )" +
                                 kAll + R"(},
        {"type": "sublabel", "form": {"container": "self",
         "sublabel": {"type": "static", "value": "U1"}}, )" +
                                 kAll + R"(},
        {"type": "sublabel", "form": {"container": "a",
         "sublabel": {"type": "static", "value": "U2"}}, )" +
                                 kAll + R"(},
        {"type": "container", "form": {"guid": "top"}, )" +
                                 kAll + R"(},
        {"type": "sublabel", "form": {"container": "top",
         "sublabel": {"type": "static", "value": "R"}}, )" +
                                 kAll + R"(}
    ])";
    ASSERT_TRUE(d.loadCode({.id = "L"}));
    // Both walks write to the same walker, so the check for the unreachable sub-labels covers the
    // export and the form together.
    d.save(walker);
    d.createVForm(walker);
    ASSERT_GE(walker.calls.size(), 2u);
    // Straight after the design itself comes R, the one sub-label that can be reached from a
    // top-level container.
    const std::vector<std::string> asked(walker.calls.begin(), walker.calls.begin() + 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"save:L,Design,.tmd", "design:R"}));
    EXPECT_NE(std::find(walker.calls.begin(), walker.calls.end(), "label:R"), walker.calls.end());
    // The ids U1 and U2 would appear as "design:U1" or "label:U2", so ":U" finds either in
    // whatever call it occurs.
    for (const std::string& call : walker.calls)
        EXPECT_EQ(call.find(":U"), std::string::npos) << call;
}

/// A stored design of a label and `fields` static fields; those of one number of fields all take
/// the same bytes decoded.
std::string designWithFields(int fields)
{
    // The list holds one entry more than `fields`, as the label settings come first: 10 fields
    // give 11 entries. The number in each value makes the fields differ.
    std::string text = R"([{"type": "#Label", "form": {}})";
    for (int n = 0; n < fields; ++n)
        text +=
            R"(, {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 90}, )"
            R"("form": {"font": "Helvetica", "data": {"type": "static", "value": "v)" +
            std::to_string(n) + "\"}}}";
    return text + "]";
}

// 32 MiB, or 33,554,432 bytes. The tests hold the cache against this figure, so a change of the
// budget has to be made here too.
constexpr std::size_t kDecodedBudget = std::size_t{32} << 20;

// The kept descriptions stay within their budget of bytes, counted decoded: a description whose
// decoded form would take much of the budget is decoded for its read alone, ordinary ones are kept.
TEST(DecodedDescriptions, KeepOrdinaryDesignsWithinTheBudgetAndNoneLargerThanIt)
{
    DecodedDescriptions decoded;
    const std::string small = designWithFields(10);
    std::shared_ptr<const base::Json> first = decoded.decode("small", small);
    // Comparing shared pointers compares addresses, so equality means the same decoded object was
    // handed out and nothing was decoded again.
    EXPECT_EQ(decoded.decode("small", small), first); // kept
    EXPECT_GT(decoded.bytes(), small.size()); // the decoded value counts, not the text alone

    // Under 4 MiB of text, the limit of a stored design; several times that decoded.
    const std::string large = designWithFields(25000);
    ASSERT_LT(large.size(), std::size_t{4} << 20);
    std::shared_ptr<const base::Json> once = decoded.decode("large", large);
    EXPECT_EQ(once->items().size(), 25001u);
    // `once` still holds the first object, so its address cannot be given to the second one and
    // the inequality is meaningful.
    EXPECT_NE(decoded.decode("large", large), once); // decoded afresh, never kept
    EXPECT_LE(decoded.bytes(), kDecodedBudget);

    // Many designs of ordinary size put pressure on the budget. The upper bound shows that old
    // ones are dropped, the lower one that the cache is not emptied as a whole.
    for (int n = 0; n < 2000; ++n)
        decoded.decode("design-" + std::to_string(n), designWithFields(100));
    EXPECT_LE(decoded.bytes(), kDecodedBudget);
    EXPECT_GT(decoded.bytes(), std::size_t{1} << 20);
}

// Past the budget the least recently read design goes, one at a time: the newest stay, the oldest
// are decoded afresh, and one read often enough stays however many come after it.
TEST(DecodedDescriptions, DropTheLeastRecentlyReadDesignsOneByOne)
{
    const std::string text = designWithFields(100);
    std::size_t cost = 0;
    {
        // Measures what one such design costs in a cache of its own, which is discarded at the end
        // of the block.
        DecodedDescriptions one;
        one.decode("one", text);
        cost = one.bytes();
    }
    ASSERT_GT(cost, 0u);
    const std::size_t fit = kDecodedBudget / cost; // how many such designs the budget holds
    // "often" is read again after every eighth design. The cache has to hold clearly more than
    // that, or it would be dropped between two readings through no fault of the order.
    ASSERT_GT(fit, 20u);

    DecodedDescriptions decoded;
    const std::shared_ptr<const base::Json> often = decoded.decode("often", text);
    // Holding every decoded object keeps the addresses distinct, so a design decoded afresh cannot
    // by chance compare equal to its first copy.
    std::vector<std::shared_ptr<const base::Json>> first;
    // Enough designs to fill the budget more than twice: with room for 30 that makes 60 + 10 = 70.
    const std::size_t count = 2 * fit + fit / 3;
    for (std::size_t n = 0; n < count; ++n) {
        first.push_back(decoded.decode("design-" + std::to_string(n), text));
        if (n % 8 == 0) {
            // This reading is both the check and what keeps the design recent; without it "often"
            // would become the oldest and be dropped.
            ASSERT_EQ(decoded.decode("often", text), often) << "after design " << n;
        }
        ASSERT_LE(decoded.bytes(), kDecodedBudget) << "after design " << n;
        // With "often" included there have now been more designs than fit. The free room must stay
        // smaller than one design, which would fail if several were dropped at once.
        if (n + 1 >= fit) { // full from here on: only as much is dropped as the new one needs
            ASSERT_GT(decoded.bytes() + cost, kDecodedBudget) << "after design " << n;
        }
    }
    // The newest designs but "often" fill the budget; reading them drops none.
    for (std::size_t n = count - (fit - 1); n < count; ++n)
        EXPECT_EQ(decoded.decode("design-" + std::to_string(n), text), first[n]) << "design " << n;
    EXPECT_EQ(decoded.decode("often", text), often);
    // The oldest are decoded afresh.
    for (const std::size_t n : {std::size_t{0}, fit, count - fit - 1})
        EXPECT_NE(decoded.decode("design-" + std::to_string(n), text), first[n]) << "design " << n;
    EXPECT_LE(decoded.bytes(), kDecodedBudget);
}

// Two threads that decode and read the same designs at once, more of them than the budget holds,
// each get every design as it is written.
TEST(DecodedDescriptions, ServeTwoThreadsThatDecodeAndReadAtOnce)
{
    constexpr int kDesigns = 40;
    std::vector<std::string> texts;
    // Each design has its own number of fields, so the size of a decoded value shows whether it
    // belongs to the id asked for.
    for (int n = 0; n < kDesigns; ++n)
        texts.push_back(designWithFields(1200 + n));
    DecodedDescriptions decoded;
    // Runs on both threads and writes its findings to a list belonging to the caller, so the cache
    // is the only thing the two share and change.
    auto walk = [&](int step, std::vector<std::string>& faults) {
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < kDesigns; ++k) {
                // The step orders the visits: 1 goes straight through, 3 goes 0, 3, … 39, 2, 5 and
                // so on. As 3 and 40 have no common factor, each design is still visited once a
                // round. A step sharing a factor with 40 would leave some out.
                const int n = (k * step) % kDesigns;
                // The shared pointer keeps the value alive while it is examined, even if the other
                // thread causes the cache to drop it meanwhile.
                const auto value = decoded.decode("design-" + std::to_string(n), texts[n]);
                if (value->items().size() != static_cast<std::size_t>(1201 + n))
                    faults.push_back("design " + std::to_string(n));
                // The bound is tested while the other thread may be adding a design, so the cache
                // must not show a total above the budget even for a moment.
                if (decoded.bytes() > kDecodedBudget)
                    faults.push_back("over the budget");
            }
        }
    };
    std::vector<std::string> faultsOne;
    std::vector<std::string> faultsTwo;
    // A thread copies its arguments, so `std::ref` is needed for the findings to reach
    // `faultsTwo`. The lambda refers to `texts` and `decoded`, which outlive the thread because it
    // is joined below.
    std::thread other(walk, 3, std::ref(faultsTwo));
    walk(1, faultsOne);
    // `faultsTwo` may be read only after the join, as the thread writes to it without a lock.
    other.join();
    // The message after << is evaluated only when the expectation fails, that is when the list has
    // a first element, so `front` is not called on an empty one.
    EXPECT_TRUE(faultsOne.empty()) << faultsOne.front();
    EXPECT_TRUE(faultsTwo.empty()) << faultsTwo.front();
    EXPECT_LE(decoded.bytes(), kDecodedBudget);
}

} // namespace
} // namespace dravo::label
