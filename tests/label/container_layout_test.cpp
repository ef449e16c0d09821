// Containers lay their members out label by label: the worked example of a vertical container
// under each strategy, overlapping members, nesting, and the degenerate boxes.

#include "base/error.h"
#include "base/json.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/description/container_command.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_description.h"
#include "label/engine_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;

/// A label of 100 × 100 points whose design is loaded without a canvas.
struct Layout {
    explicit Layout(const std::string& entries)
    {
        const std::string code = R"([{"type": "#Label", "form": {"label_page_format": "pt",
            "label_page_width": "100", "label_page_height": "100"}}, )" +
                                 entries + "]";
        EXPECT_TRUE(description.loadCode({.code = code}));
    }
    ContainerCommand& container(std::size_t i = 0)
    {
        return dynamic_cast<ContainerCommand&>(*description.prepare.at(i));
    }
    /// Lays the label out, as the generation does before drawing it.
    void prepare()
    {
        for (BaseCommand* layout : description.prepare)
            EXPECT_FALSE(layout->prepare(canvas));
    }
    /// The current box of drawn command `i` (after the "#Label" entry) as offsets from the
    /// label's top and left: {top, bottom, left, right}.
    std::vector<double> box(std::size_t i)
    {
        const Position& p = description.cmds.at(i + 1)->box();
        return {100 - p.y1, 100 - p.y2, p.x1, p.x2};
    }

    font::FontCatalogue catalogue{std::vector<std::string>{}};
    testing::LabelEngine engine;
    LabelDescription description{engine.services};
    Label canvas{catalogue};
};

std::string container(const char* guid, const char* axis, const char* strategy,
                      const char* position, const char* in = "")
{
    return std::string(R"({"type": "container", "form": {"guid": ")") + guid + R"(", "axis": ")" +
           axis + R"(", "strategy": ")" + strategy + R"(", "container": ")" + in +
           R"("}, "position": )" + position + "}";
}

/// A barcode in container `in`, empty for a label when `value` is "".
std::string member(const char* in, const char* value, const char* position)
{
    return std::string(R"({"type": "bar", "form": {"container": ")") + in +
           R"(", "data": {"type": "static", "value": ")" + value + R"("}}, "position": )" +
           position + "}";
}

std::string workedExample(const char* strategy, const char* middle)
{
    return container("c", "Y", strategy, R"({"left": 0, "top": 0, "width": 100, "height": 100})") +
           ", " + member("c", "1", R"({"left": 10, "top": 70, "width": 50, "height": 20})") + ", " +
           member("c", middle, R"({"left": 10, "top": 40, "width": 50, "height": 20})") + ", " +
           member("c", "3", R"({"left": 10, "top": 10, "width": 50, "height": 20})");
}

TEST(ContainerLayout, RecordsHalfGapsAroundEachMember)
{
    Layout l(workedExample("MAGNIFY", "2"));
    ContainerCommand& c = l.container();
    EXPECT_EQ(c.otherAxis, "X");
    EXPECT_EQ(c.containerSize, 100);
    EXPECT_EQ(c.containerPaddingBefore, 5);
    EXPECT_EQ(c.containerPaddingAfter, 5);
    ASSERT_EQ(c.slots().size(), 3u);
    for (const auto& slot : c.slots()) {
        EXPECT_EQ(slot.contentSize, 20);
        EXPECT_EQ(slot.paddingBefore, 5);
        EXPECT_EQ(slot.paddingAfter, 5);
    }
    // Sorted by centre: the member stored last lies at the top.
    EXPECT_EQ(c.subfields.front(), l.description.cmds[3]);
    EXPECT_FALSE(c.record());
}

TEST(ContainerLayout, EveryStrategyKeepsAFullContainerAsDesigned)
{
    for (const char* strategy : {"MAGNIFY", "CENTER", "FRONT", "BACK"}) {
        Layout l(workedExample(strategy, "2"));
        l.prepare();
        for (std::size_t i = 0; i < 3; ++i) {
            const double top = 70 - 30.0 * i;
            EXPECT_EQ(l.box(i), (std::vector<double>{top, top + 20, 10, 60})) << strategy << i;
        }
    }
}

TEST(ContainerLayout, StrategiesShareTheSpaceOfAnEmptyMember)
{
    struct Case {
        const char* strategy;
        double first, last; // tops of the upper and the lower member
        double height;
    };
    const Case cases[] = {
        {"FRONT", 10, 40, 20},
        {"CENTER", 25, 55, 20},
        {"BACK", 40, 70, 20},
        {"unknown", 10, 40, 20},
        {"MAGNIFY", 100.0 / 7, 100.0 / 7 * 4, 20 * 100.0 / 70},
    };
    for (const Case& c : cases) {
        Layout l(workedExample(c.strategy, ""));
        l.prepare();
        // Stored order: the lower member, the empty one, the upper one.
        const std::vector<double> upper = l.box(2), lower = l.box(0);
        EXPECT_NEAR(upper[0], c.first, 1e-9) << c.strategy;
        EXPECT_NEAR(upper[1] - upper[0], c.height, 1e-9) << c.strategy;
        EXPECT_NEAR(lower[0], c.last, 1e-9) << c.strategy;
        EXPECT_EQ(upper[2], 10);
        EXPECT_EQ(upper[3], 60);
        // The empty member is not touched.
        EXPECT_EQ(l.box(1), (std::vector<double>{40, 60, 10, 60})) << c.strategy;
    }
}

TEST(ContainerLayout, OverlapsGiveNegativePaddings)
{
    Layout l(container("c", "X", "FRONT", R"({"left": 0, "top": 0, "width": 50, "height": 50})") +
             ", " + member("c", "", R"({"left": 0, "top": 0, "width": 30, "height": 50})") + ", " +
             member("c", "2", R"({"left": 20, "top": 0, "width": 30, "height": 50})"));
    l.prepare();
    EXPECT_EQ(l.box(1), (std::vector<double>{0, 50, -5, 25}));
}

TEST(ContainerLayout, ANestedContainerCarriesItsMembersAlong)
{
    // An outer vertical container magnifies the inner horizontal one by 1.5 once the lower
    // member drops out; the inner one's member grows with it across and keeps its own axis.
    Layout l(
        container("outer", "Y", "MAGNIFY", R"({"left": 0, "top": 0, "width": 100, "height": 90})") +
        ", " +
        container("inner", "X", "FRONT", R"({"left": 0, "top": 0, "width": 100, "height": 60})",
                  "outer") +
        ", " + member("outer", "", R"({"left": 0, "top": 60, "width": 100, "height": 30})") + ", " +
        member("inner", "x", R"({"left": 20, "top": 20, "width": 40, "height": 20})"));
    ASSERT_EQ(l.description.prepare.size(), 1u);
    l.prepare();
    // Outer: the inner container alone needs 60 of 90 points: factor 1.5.
    EXPECT_EQ(l.box(1), (std::vector<double>{30, 60, 20, 60}));
}

TEST(ContainerLayout, EmptyAndDegenerateContainersMoveNothing)
{
    Layout none(
        container("c", "X", "MAGNIFY", R"({"left": 0, "top": 0, "width": 50, "height": 0})") +
        ", " + member("c", "1", R"({"left": 10, "top": 0, "width": 10, "height": 0})"));
    // No extent across: the member keeps its extent across rather than failing the label.
    none.prepare();
    EXPECT_EQ(none.box(0), (std::vector<double>{0, 0, 10, 20}));

    Layout empty(
        container("c", "Y", "MAGNIFY", R"({"left": 0, "top": 0, "width": 50, "height": 50})"));
    EXPECT_FALSE(empty.container().record());
    EXPECT_TRUE(empty.container().isEmpty(empty.canvas));
    empty.prepare();

    Layout allEmpty(workedExample("MAGNIFY", ""));
    EXPECT_FALSE(allEmpty.container().isEmpty(allEmpty.canvas));

    EXPECT_THROW(
        Layout(container("c", "Z", "FRONT", R"({"left": 0, "top": 0, "width": 5, "height": 5})") +
               ", " + member("c", "1", R"({"left": 0, "top": 0, "width": 5, "height": 5})")),
        base::KeyError);
}

} // namespace
} // namespace dravo::label
