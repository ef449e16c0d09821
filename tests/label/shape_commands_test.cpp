// Boxes and lines are drawn straight from their box: their strokes are read back from the
// page's content stream against figures worked out by hand, and from rendered pixels.
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "command_sheet.h"
#include "label/commands/shape_commands.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>

namespace dravo::label {
namespace {

// The drawing operators of the label's page: every line of the content stream that strokes,
// paints or sets a width, with the label's own save and restore around them left out.
std::vector<std::string> strokes(const std::string& pdf)
{
    // Relies on the stream holding one operator per line. A move or rectangle starts pending
    // afresh, line-to operators are appended, and S, B or f emits the collected path, as in "10.5
    // 20 m 10.5 70 l S". A width is emitted at once, so it keeps its place among the paths.
    const testing::PdfFile file(pdf);
    std::vector<std::string> out;
    std::string pending;
    for (const std::string& line : base::split(file.pageContents().at(0), '\n')) {
        if (line.ends_with(" m") || line.ends_with(" re")) {
            pending = line;
        } else if (line.ends_with(" l")) {
            pending += " " + line;
        } else if (line == "S" || line == "B" || line == "f") {
            out.push_back(pending + " " + line);
        } else if (line.ends_with(" w")) {
            out.push_back(line);
        }
    }
    return out;
}

std::string entry(const char* type, Position p, const std::string& form, double height = 100)
{
    // Percent of a label 200 points wide and `height` high; top counts from the top edge.
    const double top = (height - std::max(p.y1, p.y2)) / height * 100;
    // The corners may come in either order. For {10, 70, 110, 20} on a height of 100 the results
    // are top 30, left 5, width 50 and height 50.
    const double left = std::min(p.x1, p.x2) / 200 * 100;
    const double width = std::abs(p.x2 - p.x1) / 200 * 100;
    const double h = std::abs(p.y2 - p.y1) / height * 100;
    return base::format(
        R"({{"type": "{}", "position": {{"top": {}, "left": {}, "width": {}, "height": {}}},
            "form": {}}})",
        type, top, left, width, h, form);
}

template <class C>
std::vector<std::string> drawn(Position p, const std::string& form, double height = 100)
{
    testing::CommandSheet sheet(200, height, {}, 72);
    // The sheet holds the command and pdf() draws it, so pos has to be replaced before that call.
    // At 72 dots per inch a label unit is one point, and the coordinates read back match those
    // given.
    C& command = sheet.add<C>(entry(std::is_same_v<C, BoxCommand> ? "box" : "line", p, form));
    command.pos = p; // the corners exactly as given, in their order
    return strokes(sheet.pdf());
}

TEST(BoxCommand, OutlinesTheBoxInsideItsBorder)
{
    // Half the stroke is the inset: width 1 puts the left edge at 10 + 0.5 and the top at 70 -
    // 0.5. The lines run the full outer length, so the corners are covered. No width operator
    // appears, because the canvas already has width 1; the 0.5 below has to be set and then put
    // back to 1.
    const std::vector<std::string> want{"10.5 20 m 10.5 70 l S", "10 69.5 m 110 69.5 l S",
                                        "109.5 70 m 109.5 20 l S", "110 20.5 m 10 20.5 l S"};
    EXPECT_EQ(drawn<BoxCommand>({10, 70, 110, 20}, R"({"stroke": "1"})"), want);
    EXPECT_EQ(drawn<BoxCommand>({110, 20, 10, 70}, R"({"stroke": 1})"), want);
    EXPECT_EQ(drawn<BoxCommand>({10, 70, 110, 20}, "{}"), want); // no stroke stored: 1

    EXPECT_EQ(
        drawn<BoxCommand>({10, 70, 110, 20}, R"({"stroke": "0.5"})"),
        (std::vector<std::string>{"0.5 w", "10.25 20 m 10.25 70 l S", "10 69.75 m 110 69.75 l S",
                                  "109.75 70 m 109.75 20 l S", "110 20.25 m 10 20.25 l S", "1 w"}));
}

TEST(BoxCommand, AStrokeOfZeroPaintsItSolid)
{
    // "-0" counts as zero, though a real negative such as "-1" is refused further down. The
    // rectangle reads left, bottom, width, height.
    for (const char* stroke : {R"("0")", R"("0.0")", R"("-0")", "0"})
        EXPECT_EQ(
            drawn<BoxCommand>({10, 70, 110, 20}, std::string(R"({"stroke": )") + stroke + "}"),
            std::vector<std::string>{"10 20 100 50 re B"})
            << stroke;
}

TEST(BoxCommand, AWideStrokeFillsTheBoxAndStaysInside)
{
    testing::CommandSheet sheet(200, 100, {}, 72);
    // With half of 50 as the inset, the left line is centred on x 35 and covers 10 to 60, the
    // right one covers 60 to 110, and together they fill the box.
    sheet.add<BoxCommand>(
        entry("box", {10, 70, 110, 20}, R"({"stroke": "50", "color": "0000FF"})"));
    const testing::PdfFile pdf(sheet.pdf());
    const std::string png = pdf.render(1, 72);
    // The page is 100 high: label y is 100 - row.
    for (int x : {11, 34, 60, 85, 108}) {
        const testing::Pixel p = testing::pixelAt(png, x, 55);
        EXPECT_TRUE(p.r < 40 && p.g < 40 && p.b > 200) << x;
    }
    for (int x : {8, 112}) {
        const testing::Pixel p = testing::pixelAt(png, x, 55);
        EXPECT_TRUE(p.r > 200 && p.g > 200 && p.b > 200) << x;
    }
}

TEST(LineCommand, RunsThroughTheMiddleOfItsBox)
{
    struct Case {
        Position pos;
        const char* stroke;
        std::vector<std::string> want;
    };
    // The longer side sets the direction: 100 by 50 runs across at y (70 + 20) / 2 = 45, and a tie
    // goes to vertical. A box of no size still gives a line of no length. A stroke of 0 sets width
    // 0 here, unlike the solid box of BoxCommand.
    const std::vector<Case> cases{
        {{10, 70, 110, 20}, "1", {"10 45 m 110 45 l S"}},
        {{0, 10, 10, 0}, "1", {"5 0 m 5 10 l S"}}, // square: vertical
        {{30, 60, 30, 20}, "1", {"30 20 m 30 60 l S"}},
        {{40, 40, 40, 40}, "1", {"40 40 m 40 40 l S"}},
        {{10, 70, 110, 20}, "0", {"0 w", "10 45 m 110 45 l S", "1 w"}},
        {{10, 70, 110, 20}, "2.5", {"2.5 w", "10 45 m 110 45 l S", "1 w"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drawn<LineCommand>(c.pos, std::string(R"({"stroke": ")") + c.stroke + "\"}"),
                  c.want)
            << c.stroke;
}

TEST(ShapeCommands, ABadStrokeOrColourFailsBeforeAnythingIsDrawn)
{
    for (const char* form :
         {R"({"stroke": "thick"})", R"({"stroke": ""})", R"({"stroke": "-1"})",
          R"({"stroke": "inf"})", R"({"stroke": "nan"})", R"({"stroke": null})"}) {
        for (bool box : {true, false}) {
            testing::CommandSheet sheet(200, 100);
            BaseCommand* command = nullptr;
            const std::string e = entry("box", {10, 70, 110, 20},
                                        std::string(form).insert(1, R"("color": "00FF00", )"));
            if (box)
                command = &sheet.add<BoxCommand>(e);
            else
                command = &sheet.add<LineCommand>(e);
            EXPECT_THROW(command->printOut(sheet.canvas()), base::ValueError) << form;
            // The colour is applied before the stroke is accepted, so the canvas is already green
            // when the error comes, while its width is still untouched.
            EXPECT_EQ(sheet.canvas().strokeColor(), (pdf::Rgb{0, 1, 0})) << form;
            EXPECT_EQ(sheet.canvas().lineWidth(), 1) << form;
        }
    }
    for (const char* color : {"#FF0000", "red", ""}) {
        testing::CommandSheet sheet(200, 100);
        BoxCommand& command = sheet.add<BoxCommand>(
            entry("box", {10, 70, 110, 20}, base::format(R"({{"color": "{}"}})", color)));
        EXPECT_THROW(command.printOut(sheet.canvas()), base::ValueError) << color;
    }
    testing::CommandSheet sheet(200, 100);
    // Without a position the stroke is still applied first, so the width is 3 by the time the
    // error is raised.
    LineCommand& unplaced = sheet.add<LineCommand>(R"({"type": "line", "form": {"stroke": "3"}})");
    EXPECT_THROW(unplaced.printOut(sheet.canvas()), base::ValueError);
    EXPECT_EQ(sheet.canvas().lineWidth(), 3);
}

} // namespace
} // namespace dravo::label
