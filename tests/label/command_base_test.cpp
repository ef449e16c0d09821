// The command base: stored values, restoring a command from its entry, the shared forms, the
// placement of content in a command's box and the data and colour mixins. Placements are
// checked on a canvas of 72 dots per inch, where a printer dot is one point and translations
// land exactly on whole points.
#include "base/config.h"
#include "base/error.h"
#include "base/text.h"
#include "command_sheet.h"
#include "form/fields.h"
#include "label/commands/command_options.h"
#include "label/commands/data_command.h"
#include "label/commands/mixins.h"
#include "label/commands/stored_value.h"
#include "support/pdf_tools.h"

#include <cmath>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

using base::Json;
using base::JsonArray;
using base::parseJson;

// A command kind as the text commands build theirs: a data command with the direction and
// colour mixins, its bases listed against the order of their fields, and a field of its own.
class TestCommand : public DataCommandBase {
public:
    // The base forms are passed here as colour, direction, vision, data, while the finished form
    // must list data first and colour last. The field order test depends on this mismatch, so keep
    // it when editing the list. The own field "align" comes after all shared ones and defaults to
    // "W".
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms)
    {
        return std::make_unique<form::FormClass>(
            "TestCommand",
            std::vector{&forms.colorControl(), &forms.directionControl(), &forms.visionControl(),
                        &forms.dataCommand()},
            std::vector{form::declare<form::SelectionField>(
                "align", "Alignment", form::Choices{.options = Json(alignList())},
                form::FieldOptions{.tab = "positioning", .value = "W"})});
    }
    explicit TestCommand(const CommandForms& forms) : DataCommandBase(forms.of<TestCommand>()) {}
    // Forwards to the mixin with the command itself as the source of the stored "color" value.
    void useColor(Label& canvas) override { ColorControl::useColor(*this, canvas); }
};

// Keeps the order in which the form lists its fields, so comparing the result checks order as well
// as presence.
std::vector<std::string> fieldNames(const form::FormClass& c)
{
    std::vector<std::string> out;
    for (const auto& [name, field] : c.fields())
        out.push_back(name);
    return out;
}

// The tab fields precede the content fields in the form. The full list, visionTab included, is
// expected even when vision is not supported; tabs without content are dropped later, when the
// strip is rendered.
const std::vector<std::string> kTabs{"tabs",
                                     "pageTab",
                                     "dataTab",
                                     "copiesTab",
                                     "languageTab",
                                     "formatTab",
                                     "priceformatTab",
                                     "positionTab",
                                     "separatorTab",
                                     "tocTab",
                                     "generalTab",
                                     "scriptTab",
                                     "visionTab",
                                     "lookupTab",
                                     "referenceTab",
                                     "WizardGeneralTab",
                                     "WizardPageSizeTab",
                                     "WizardLabelCountTab"};

std::vector<std::string> withTabs(std::vector<std::string> rest)
{
    std::vector<std::string> all = kTabs;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(StoredValue, NumbersAreReadWholeAndWithoutLocale)
{
    // An empty optional means the value must be refused by that reader, which is different from
    // being read as 0.
    struct Case {
        Json value;
        std::optional<double> real;
        std::optional<std::int64_t> integer;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Text and numbers follow different integer rules. Text must be a whole number as written, so
    // "1e3" and "3.0" are reals but no integers. A JSON number is cut towards zero, 3.9 to 3 and
    // -3.9 to -3, unless it exceeds 64 bits like 1e300. Surrounding blanks and one sign are
    // accepted; a decimal comma, hexadecimal and trailing letters are not.
    const std::vector<Case> cases{
        {Json("12.5"), 12.5, std::nullopt},
        {Json(" +3 "), 3, 3},
        {Json("\t-7\n"), -7, -7},
        {Json("12,5"), std::nullopt, std::nullopt},
        {Json("0x10"), std::nullopt, std::nullopt},
        {Json("1e3"), 1000, std::nullopt},
        {Json("3."), 3, std::nullopt},
        {Json("3.0"), 3, std::nullopt},
        {Json("inf"), inf, std::nullopt},
        {Json("+-3"), std::nullopt, std::nullopt},
        {Json("12abc"), std::nullopt, std::nullopt},
        {Json(""), std::nullopt, std::nullopt},
        {Json("  "), std::nullopt, std::nullopt},
        {Json(3), 3, 3},
        {Json(3.9), 3.9, 3},
        {Json(-3.9), -3.9, -3},
        {Json(1e300), 1e300, std::nullopt},
        {Json(), std::nullopt, std::nullopt},
        {Json(true), std::nullopt, std::nullopt},
        {Json(JsonArray{1}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readReal(c.value), c.real) << base::toJson(c.value);
        EXPECT_EQ(readInteger(c.value), c.integer) << base::toJson(c.value);
    }
    // Kept out of the table because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(*parseDecimal("nan")));
    // The throwing readers refuse the same input as the optional ones; "3.0" would pass as a real
    // but fails as an integer.
    EXPECT_THROW(toReal(Json("abc"), "stroke"), base::ValueError);
    EXPECT_THROW(toInteger(Json("3.0"), "direction"), base::ValueError);
}

TEST(CommandRestore, TurnsPercentagesIntoABoxFromTheLowerLeft)
{
    struct Case {
        double xSize, ySize;
        const char* position;
        Position want;
    };
    // First row, on a 300 by 150 label: left 10% gives x1 = 30 and width 50% adds 150, so x2 =
    // 180. The top edge lies 20% down, at 150 - 30 = 120, and height 40% takes 60 off, so y2 = 60.
    // y1 is therefore the upper edge and y2 the lower one, unless the height is negative.
    // Infinite, NaN and 1e308 percentages all end up as 0, so no such number reaches the box.
    const std::vector<Case> cases{
        {300, 150, R"({"top": 20, "left": 10, "width": 50, "height": 40})", {30, 120, 180, 60}},
        // Text is read, a text that is no number and a missing key count as 0.
        {200, 100, R"({"top": "10", "left": 5, "width": "wide"})", {10, 90, 10, 90}},
        {200,
         100,
         R"({"top": " 12.5 ", "left": "12,5", "width": null, "height": [1]})",
         {0, 87.5, 0, 87.5}},
        {200, 100, R"(7)", {0, 100, 0, 100}},
        {200, 100, R"("top")", {0, 100, 0, 100}},
        {200,
         100,
         R"({"top": "inf", "left": "nan", "width": 1e308, "height": 1e308})",
         {0, 100, 0, 100}},
        // Outside the label and negative extents stand as they are.
        {200, 100, R"({"top": -10, "left": 90, "width": 20, "height": -5})", {180, 110, 220, 115}},
        {0, 0, R"({"top": 20, "left": 10, "width": 50, "height": 40})", {0, 0, 0, 0}},
    };
    CommandForms forms;
    for (const Case& c : cases) {
        TestCommand cmd(forms);
        cmd.restore(parseJson(std::string(R"({"type": "field", "position": )") + c.position + "}"),
                    LabelSize{c.xSize, c.ySize});
        // An assertion rather than an expectation, since the lines below dereference the optional.
        ASSERT_TRUE(cmd.pos) << c.position;
        EXPECT_EQ(cmd.pos->x1, c.want.x1) << c.position;
        EXPECT_EQ(cmd.pos->y1, c.want.y1) << c.position;
        EXPECT_EQ(cmd.pos->x2, c.want.x2) << c.position;
        EXPECT_EQ(cmd.pos->y2, c.want.y2) << c.position;
    }
}

TEST(CommandRestore, LoadsTheFormAndKeepsTheLoadedBox)
{
    CommandForms forms;
    TestCommand cmd(forms);
    cmd.restore(parseJson(R"({"type": "field", "position": {"top": 0, "left": 0, "width": 50,
        "height": 50}, "form": {"color": "FF0000", "guid": "g1", "vision_control": "Stop",
        "name": "a name longer than twenty characters"}})"),
                LabelSize{100, 100});
    EXPECT_EQ(cmd.get("color"), Json("FF0000"));
    EXPECT_EQ(cmd.get("direction"), Json("0")); // not stored: the default
    EXPECT_EQ(cmd.get("guid"), Json("g1"));     // undeclared keys are kept
    // These forms are built without vision support, so this key is undeclared too and survives for
    // the same reason as "guid".
    EXPECT_EQ(cmd.get("vision_control"), Json("Stop"));
    // The field's maxlen of 20 is a hint for the editor; loading does not shorten the 36
    // characters.
    EXPECT_EQ(cmd.get("name").text().size(), 36u);

    // The container layout moves `pos`; the box as loaded stays.
    cmd.pos->x1 = 40;
    EXPECT_EQ(cmd.oriPos->x1, 0);
}

TEST(CommandRestore, EntriesWithoutABox)
{
    CommandForms forms;
    TestCommand wide(forms);
    wide.restore(parseJson(R"({"type": "#Label", "position": {"top": 1}, "form": {"color": "1"}})"),
                 LabelSize{100, 100});
    // A "#Label" entry gets no box even though it carries a position, but its form is still
    // loaded.
    EXPECT_FALSE(wide.pos);
    EXPECT_FALSE(wide.oriPos);
    EXPECT_EQ(wide.get("color"), Json("1"));

    TestCommand unplaced(forms);
    unplaced.restore(parseJson(R"({"type": "field"})"), LabelSize{100, 100});
    EXPECT_FALSE(unplaced.pos);
    // A missing box can be tested through `pos`, while asking for it through box() throws.
    EXPECT_THROW(unplaced.box(), base::ValueError);

    TestCommand bad(forms);
    // A form that is no object and a type that is no text are type errors; a missing type is a key
    // error.
    EXPECT_THROW(bad.restore(parseJson(R"({"type": "field", "form": [1]})"), {}), base::TypeError);
    EXPECT_THROW(bad.restore(parseJson(R"({"form": {}})"), {}), base::KeyError);
    EXPECT_THROW(bad.restore(parseJson(R"({"type": 3})"), {}), base::TypeError);
}

TEST(CommandRestore, ProductionFormsTakeTheDynamicDataOnly)
{
    // Stands in for the production form and collects the records that a command appends, so the
    // test can count them.
    struct Inputs : form::VFormTarget {
        std::vector<base::JsonObject> records;
        void appendForm(base::JsonObject record) override { records.push_back(std::move(record)); }
    };
    CommandForms forms;
    const auto inputsOf = [&](const char* form) {
        TestCommand cmd(forms);
        cmd.restore(parseJson(std::string(R"({"type": "field", "form": )") + form + "}"), {});
        Inputs inputs;
        cmd.createVForm(inputs);
        return inputs.records.size();
    };
    EXPECT_EQ(inputsOf(R"({"data": {"type": "dynamic", "prompt": "Batch", "value": "1"}})"), 1u);
    EXPECT_EQ(inputsOf(R"({"data": {"type": "static", "value": "1"}})"), 0u);
    // Without stored data the default applies, and that asks for no input either.
    EXPECT_EQ(inputsOf(R"({"color": "FF0000"})"), 0u);
}

TEST(CommandForms, FieldsFollowTheSharedOrderWhateverTheBases)
{
    CommandForms plain;
    EXPECT_EQ(
        fieldNames(plain.of<TestCommand>()),
        withTabs({"name", "description", "container", "data", "direction", "color", "align"}));
    // Vision support adds one field, between "data" and "direction"; the rest of the order is
    // unchanged.
    CommandForms vision(CommandSettings{.visionSupported = true});
    EXPECT_EQ(fieldNames(vision.of<TestCommand>()),
              withTabs({"name", "description", "container", "data", "vision_control", "direction",
                        "color", "align"}));
    // Built once per kind.
    EXPECT_EQ(&plain.of<TestCommand>(), &plain.of<TestCommand>());

    EXPECT_FALSE(CommandSettings::fromConfig(base::Config(parseJson(R"({"vision":
        {"supported": false}})")))
                     .visionSupported);
    // Any truthy number would be a wider promise; what is checked is that 1 counts as true.
    EXPECT_TRUE(CommandSettings::fromConfig(base::Config(parseJson(R"({"vision":
        {"supported": 1}})")))
                    .visionSupported);
    // A configuration without the "vision" section is an error, not a default of false.
    EXPECT_THROW(CommandSettings::fromConfig(base::Config(parseJson("{}"))), base::AttributeError);
}

TEST(CommandForms, SharedFieldsDescribeThemselvesToTheEditor)
{
    CommandForms forms(CommandSettings{.visionSupported = true});
    const form::FormClass& c = forms.of<TestCommand>();
    // Wraps the field's description as a JSON value, so it can be compared whole with parsed text;
    // a surplus or missing key then fails too.
    const auto input = [&](const char* name) { return Json(c.field(name)->input()); };
    EXPECT_EQ(input("name"), parseJson(R"({"type": "text", "caption": "Field Name",
        "captionOri": "Field Name", "maxlen": 20, "class": "fieldName", "id": "name",
        "name": "name"})"));
    EXPECT_EQ(input("container"), parseJson(R"({"type": "select", "caption": "Container",
        "captionOri": "Container", "dynaSelect3": "Container", "link": "Container",
        "id": "container", "name": "container"})"));
    EXPECT_EQ(input("color"), parseJson(R"({"type": "text", "caption": "Color",
        "captionOri": "Color", "value": "000000", "class": "color",
        "titleOri": "Color for this field", "id": "color", "name": "color"})"));
    EXPECT_EQ(input("vision_control").at("optionsOri"),
              parseJson(R"({"Ignore": "Ignore", "Stop": "Stop"})"));
    // Direction labels are shown as they are, each with two TABs before its arrow.
    const Json directionOptions = input("direction").at("options");
    EXPECT_EQ(directionOptions, Json(directions()));
    // Converted to UTF-32 so that sizes count characters and not UTF-8 bytes. The label for "90"
    // has six: three of text, two TABs and the arrow.
    EXPECT_EQ(base::toUtf32(directionOptions.at("0").text()), U"Normal\t\t\u21D2");
    EXPECT_EQ(base::toUtf32(directionOptions.at("90").text()).size(), 6u);
    // The data field sits on two tabs, which is why the wizard strip below still has one entry.
    EXPECT_EQ(c.field("data")->tab(), parseJson(R"(["data", "wizardGeneral"])"));
    EXPECT_EQ(input("data").at("class"), Json("dataField"));

    // Tabs with fields on them, in the strip's order; the wizard view shows its own tabs only.
    const auto tabNames = [&](bool wizard) {
        // Renders the strip and collects its entry names in order. The form declares 17 tabs, and
        // the normal view keeps five.
        std::vector<std::string> names;
        const Json strip = c.field("tabs")->render(c, {.isWiz = wizard});
        for (const auto& [name, entry] : strip.at("entries").members())
            names.push_back(name);
        return names;
    };
    EXPECT_EQ(tabNames(false), (std::vector<std::string>{"dataTab", "formatTab", "positionTab",
                                                         "generalTab", "visionTab"}));
    EXPECT_EQ(tabNames(true), std::vector<std::string>{"WizardGeneralTab"});
}

TEST(CommandOptions, ListsKeepTheirOrder)
{
    std::vector<std::string> codes;
    for (const auto& [code, label] : alignList())
        codes.push_back(code);
    // The codes run row by row from the upper left, with "Z" for the centre.
    EXPECT_EQ(codes, (std::vector<std::string>{"NW", "N", "NE", "W", "Z", "E", "SW", "S", "SE"}));
    EXPECT_EQ(alignList().find("S")->text(), "Lower Middle (S)");
    EXPECT_EQ(ynList().begin()->first, "NO");

    // Translates an alignment as seen on the label into one inside the turned frame. Each 90
    // degrees moves the code a quarter turn clockwise round the compass: NW, NE, SE, SW. The
    // centre stays where it is.
    EXPECT_EQ(normalizedAlign("90", "NW"), "NE");
    EXPECT_EQ(normalizedAlign("180", "NW"), "SE");
    EXPECT_EQ(normalizedAlign("270", "NW"), "SW");
    EXPECT_EQ(normalizedAlign("90", "N"), "E");
    for (const char* d : {"0", "90", "180", "270"})
        EXPECT_EQ(normalizedAlign(d, "Z"), "Z");
    for (const auto& [code, label] : alignList())
        EXPECT_EQ(normalizedAlign("0", code), code);
    EXPECT_THROW(normalizedAlign("45", "N"), base::KeyError);
    // Even with direction "0", where each valid code maps to itself, an unknown code is refused
    // rather than passed through.
    EXPECT_THROW(normalizedAlign("0", "C"), base::KeyError);
}

// ---- placement ----

class Placement : public ::testing::Test {
protected:
    Placement() : sheet(200, 200, {}, 72.0) {}

    // Assigns the box after the command is added, bypassing the percentage conversion, so tests
    // can give corners directly in points. The returned reference must stay usable when another
    // command is added, because the clipping test holds two at once.
    TestCommand& command(const char* pos, const char* form)
    {
        TestCommand& c =
            sheet.add<TestCommand>(R"({"type": "field", "form": )" + std::string(form) + "}");
        c.pos = parsePos(pos);
        return c;
    }
    // Takes the corners in the order x1, y1, x2, y2.
    static Position parsePos(const char* text)
    {
        const Json p = parseJson(text);
        return {p[0].asReal(), p[1].asReal(), p[2].asReal(), p[3].asReal()};
    }
    pdf::Transform ctm() { return sheet.canvas().currentTransform(); }

    testing::CommandSheet sheet;
};

TEST_F(Placement, OpensTheFrameAtTheCornerOfTheDirection)
{
    struct Case {
        const char* direction;
        pdf::Transform want;
        std::pair<double, double> avail;
    };
    // pos [10, 50, 110, 20]: translation (10, 20), w 100, h 30, then the direction's own.
    const std::vector<Case> cases{
        {R"("0")", {1, 0, 0, 1, 10, 20}, {100, 30}},
        {R"("90")", {0, 1, -1, 0, 110, 20}, {30, 100}},
        {R"(90)", {0, 1, -1, 0, 110, 20}, {30, 100}},
        {R"("180")", {-1, 0, 0, -1, 110, 50}, {100, 30}},
        {R"("270")", {0, -1, 1, 0, 10, 50}, {30, 100}},
        {R"("45")", {1, 0, 0, 1, 10, 20}, {100, 30}},
        {R"("-90")", {1, 0, 0, 1, 10, 20}, {100, 30}},
        {R"(0)", {1, 0, 0, 1, 10, 20}, {100, 30}},
    };
    // Both texts name the same box by opposite corners, so the result must not depend on which
    // corner comes first.
    for (const char* pos : {"[10, 50, 110, 20]", "[110, 20, 10, 50]"})
        for (const Case& c : cases) {
            TestCommand& cmd =
                command(pos, (std::string(R"({"direction": )") + c.direction + "}").c_str());
            EXPECT_EQ(cmd.normalizePosition(sheet.canvas(), true), c.avail) << c.direction;
            EXPECT_EQ(ctm(), c.want) << pos << " " << c.direction;
            // Each placement needs its matching `end`, which returns the canvas to its starting
            // transform; otherwise the next row would build on this one.
            cmd.end(sheet.canvas());
            EXPECT_EQ(ctm(), pdf::Transform{});
        }
}

TEST_F(Placement, AFailedOpeningGivesTheCanvasBack)
{
    // None of these texts reads as a whole number, so the opening throws, unlike "45", which is a
    // number and opens.
    for (const char* form :
         {R"({"direction": ""})", R"({"direction": "ninety"})", R"({"direction": "3.0"})"}) {
        TestCommand& cmd = command("[0, 0, 10, 10]", form);
        EXPECT_THROW(cmd.normalizePosition(sheet.canvas(), true, true), base::ValueError);
        EXPECT_FALSE(sheet.canvas().passthru);
        EXPECT_FALSE(cmd.clipped);
        EXPECT_THROW(sheet.canvas().restoreState(), base::RangeError); // nothing left saved
    }
    // With no box there is nothing to open or clip, and both calls must throw without leaving a
    // saved state behind.
    TestCommand& unplaced = sheet.add<TestCommand>(R"({"type": "field"})");
    EXPECT_THROW(unplaced.normalizePosition(sheet.canvas(), true), base::ValueError);
    EXPECT_THROW(unplaced.clip(sheet.canvas()), base::ValueError);
    EXPECT_THROW(sheet.canvas().restoreState(), base::RangeError);
}

TEST_F(Placement, AlignsAsSeenOnTheLabel)
{
    struct Case {
        const char* form;
        double widthUsed, heightUsed;
        pdf::Transform want;
        bool clipped;
    };
    // pos [10, 50, 110, 20] again; the content's extent is along the turned axes.
    const std::vector<Case> cases{
        {R"({"align": "SE"})", 40, 30, {1, 0, 0, 1, 70, 20}, false},
        {R"({"align": "SW"})", 40, 10, {1, 0, 0, 1, 10, 20}, false},
        {R"({"align": "Z"})", 120, 10, {1, 0, 0, 1, 0, 30}, true},
        {R"({"align": "NW"})", 100, 31, {1, 0, 0, 1, 10, 19}, true},
        {R"({"align": "NE"})", 100, 30, {1, 0, 0, 1, 10, 20}, false},
        // Turned by 90, "N" is the frame's "E": moved up the label to the top of the box and
        // centred across it.
        {R"({"align": "N", "direction": "90"})", 20, 10, {0, 1, -1, 0, 65, 30}, false},
        {R"({"align": "N", "direction": 90})", 20, 10, {0, 1, -1, 0, 65, 30}, false},
        // Turned by 180, "SE" is the frame's "NW".
        {R"({"align": "SE", "direction": "180"})", 20, 10, {-1, 0, 0, -1, 110, 30}, false},
    };
    for (const Case& c : cases) {
        TestCommand& cmd = command("[10, 50, 110, 20]", c.form);
        // Must come before doAlign, which shifts the frame opened here.
        cmd.normalizePosition(sheet.canvas(), true);
        cmd.doAlign(sheet.canvas(), c.widthUsed, c.heightUsed);
        EXPECT_EQ(ctm(), c.want) << c.form;
        EXPECT_EQ(cmd.clipped, c.clipped) << c.form;
        cmd.end(sheet.canvas());
        // `end` also resets the clip mark, so the next placement starts unclipped.
        EXPECT_FALSE(cmd.clipped);
    }
    // Opening accepts all four forms, but aligning looks direction and alignment up by their exact
    // code and throws for a code it does not know. The frame is still open after that, so `end` is
    // called all the same.
    for (const char* form : {R"({"direction": "45"})", R"({"direction": 90.0})",
                             R"({"align": "C"})", R"({"align": 1})"}) {
        TestCommand& cmd = command("[10, 50, 110, 20]", form);
        cmd.normalizePosition(sheet.canvas(), true);
        EXPECT_THROW(cmd.doAlign(sheet.canvas(), 1, 1), base::KeyError) << form;
        cmd.end(sheet.canvas());
    }
}

TEST_F(Placement, ClipsOncePerPlacementAndGivesPassthruBackLevelByLevel)
{
    TestCommand& outer = command("[10, 10, 60, 60]", "{}");
    TestCommand& inner = command("[20, 20, 30, 30]", "{}");
    Label& canvas = sheet.canvas();
    canvas.preLabel();
    outer.normalizePosition(canvas, false, true);
    outer.clip(canvas);
    // Content of 100 by 100 overflows the 50 by 50 box and would ask for a clip, but the call
    // above has already made one for this placement.
    outer.doAlign(canvas, 100, 100);
    EXPECT_TRUE(canvas.passthru);
    inner.normalizePosition(canvas, true);
    inner.end(canvas);
    // Passthru was on when the inner command opened, so closing it leaves it on; the outer `end`
    // then returns it to off.
    EXPECT_TRUE(canvas.passthru);
    outer.end(canvas);
    EXPECT_FALSE(canvas.passthru);
    outer.normalizePosition(canvas, true);
    outer.clip(canvas);
    outer.end(canvas);
    // Without a flag `end` still writes back what the last flagged placement found.
    canvas.passthru = true;
    outer.normalizePosition(canvas);
    outer.end(canvas);
    EXPECT_FALSE(canvas.passthru);
    canvas.postLabel();

    const testing::PdfFile pdf(canvas.getpdfdata());
    const std::string content = pdf.pageContents().at(0);
    std::size_t clips = 0;
    // "W n" is the PDF operator pair that sets a clip path without painting it, so counting it
    // counts the clips written. Two are expected, one for each outer placement that calls clip();
    // the inner one and the last one add none.
    for (std::size_t at = content.find("W n"); at != std::string::npos;
         at = content.find("W n", at + 1))
        ++clips;
    EXPECT_EQ(clips, 2u) << content;
}

// ---- data and colour ----

TEST(DataCommand, IsEmptyOnlyForTheEmptyText)
{
    testing::CommandSheet sheet(100, 100);
    // A blank and "0" count as content, so emptiness depends on the length of the text and not on
    // its meaning. The value must also come back unchanged.
    for (const auto& [value, empty] : std::vector<std::pair<const char*, bool>>{
             {R"("")", true}, {R"(" ")", false}, {R"("0")", false}, {R"("A")", false}}) {
        TestCommand& cmd = sheet.add<TestCommand>(
            std::string(R"({"type": "field", "form": {"data": {"type": "static", "value": )") +
            value + "}}}");
        EXPECT_EQ(cmd.isEmpty(sheet.canvas()), empty) << value;
        EXPECT_EQ(cmd.getValue(sheet.canvas()), parseJson(value).text());
    }
}

TEST(ColorControl, ReadsSixHexadecimalDigits)
{
    struct Case {
        const char* color;
        pdf::Rgb want;
    };
    // The text is read as one hexadecimal number and then split into bytes, not digit by digit.
    // "F00" is therefore 0x000F00, a green of 15. "1000000" has a red part of 256, clamped to 1.
    // "-F" is -15: its red part is -1, clamped to 0, while the low bytes are 255 and 241.
    const std::vector<Case> cases{
        {"000000", {0, 0, 0}},
        {"ffffff", {1, 1, 1}},
        {"FF0000", {1, 0, 0}},
        {"FF8000", {1, 128 / 255.0, 0}},
        {"F00", {0, 15 / 255.0, 0}},
        {" 0x0000FF ", {0, 0, 1}},
        // Clamped instead of reaching the page out of range.
        {"1000000", {1, 0, 0}},
        {"FFFFFFFFFFFFFFFFFF", {1, 1, 1}},
        {"-F", {0, 1, 241 / 255.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorControl::parse(Json(c.color)), c.want) << c.color;
    // A JSON number is refused even where its digits would be valid, and so is a prefix with no
    // digits after it.
    for (const Json& bad : {Json("#FF0000"), Json(""), Json("red"), Json(0), Json("0x")})
        EXPECT_THROW(ColorControl::parse(bad), base::ValueError) << base::toJson(bad);

    testing::CommandSheet sheet(100, 100);
    TestCommand& red = sheet.add<TestCommand>(R"({"type": "field", "form": {"color": "FF0000"}})");
    TestCommand& bad = sheet.add<TestCommand>(R"({"type": "field", "form": {"color": "#00FF00"}})");
    red.useColor(sheet.canvas());
    EXPECT_EQ(sheet.canvas().curColor, (pdf::Rgb{1, 0, 0}));
    EXPECT_THROW(bad.useColor(sheet.canvas()), base::ValueError);
    // The failing colour is parsed before the canvas is touched, so the red set earlier remains
    // the fill colour.
    EXPECT_EQ(sheet.canvas().fillColor(), (pdf::Rgb{1, 0, 0}));
}

} // namespace
} // namespace dravo::label
