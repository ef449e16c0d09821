// The compact multi-line layout, drawn through a text command on a label and read back from
// the PDF: word boxes from pdftotext, sizes and strokes from the content stream as qpdf gives
// it. The canvas has 7200 dots per inch, so that the snapping of translations (to 0.01 point)
// stays inside the tolerances.
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "command_sheet.h"
#include "label/text/compact_multi_line.h"
#include "label/text/field_command.h"
#include "support/pdf_tools.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <variant>

namespace dravo::label {
namespace {

using testing::CommandSheet;
using testing::PdfFile;
using testing::WordBox;

// A text command that lays its value out with the compact engine.
class CompactCommand : public FieldCommand {
public:
    using FieldCommand::FieldCommand;
    void printOut(Label& canvas) override
    {
        const compact::MultiLine block =
            runs ? compact::MultiLine(*runs) : compact::MultiLine(getValue(canvas));
        block.draw(canvas, *this, justify, minFontSize);
    }
    std::string justify = "BLOCK";
    double minFontSize = 0;
    std::optional<std::vector<ParagraphRun>> runs;
};

std::string entry(double width, double height, const std::string& text, const std::string& form)
{
    return base::format(
        R"({{"type": "field", "position": {{"left": 0, "top": 0, "width": {}, "height": {}}},
             "form": {{"data": {{"type": "static", "value": {}}}{}{}}}}})",
        width, height, base::toJson(base::Json(text)),
        form.find("fontSize") == std::string::npos ? R"(, "fontSize": "20")" : "",
        form.empty() ? "" : ", " + form);
}

struct Drawn {
    std::vector<WordBox> words;
    std::string content;

    const WordBox& word(const std::string& text) const
    {
        for (const WordBox& w : words)
            if (w.text == text)
                return w;
        throw std::runtime_error("no word " + text);
    }
    bool has(const std::string& text) const
    {
        for (const WordBox& w : words)
            if (w.text == text)
                return true;
        return false;
    }
    // The sizes of the "Tf" operators in order.
    std::vector<double> sizes() const
    {
        std::vector<double> out;
        for (std::size_t at = 0; (at = content.find(" Tf", at)) != std::string::npos; ++at) {
            const std::size_t start = content.rfind(' ', at - 1) + 1;
            out.push_back(std::stod(content.substr(start, at - start)));
        }
        return out;
    }
    // Strokes of straight lines: "x y m x y l S".
    int strokes() const
    {
        int n = 0;
        for (std::size_t at = 0; (at = content.find(" l\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

// A label of `width` × `height` points with one compact command, at 20 points unless the form
// says otherwise. Its box fills the label, or `boxWidth` percent of its width, with the stored
// `form` settings and the layout's own set by `setup`.
Drawn draw(double width, double height, const std::string& text, const std::string& form = "",
           const std::function<void(CompactCommand&)>& setup = {}, double boxWidth = 100)
{
    CommandSheet sheet(width, height, {}, 7200);
    auto& command = sheet.add<CompactCommand>(entry(boxWidth, 100, text, form));
    if (setup)
        setup(command);
    PdfFile pdf(sheet.pdf());
    return {pdf.words(), pdf.pageContents().at(0)};
}

TEST(CompactMultiLine, GrowsBetweenAttemptsAndCutsAtTheMinimum)
{
    // Seven lines of 24 points need 1.05 times a box of 160: the next attempt is
    // 20 / sqrt(1.051) + 2.5 points. As the minimum it ends the search there, and the box
    // holds six lines of that size.
    const double next = 20 / std::sqrt(1.051) + 2.5;
    EXPECT_NEAR(next, 22.0087, 5e-5);
    const Drawn d = draw(200, 160, "a\nb\nc\nd\ne\nf\ng", R"("align": "NW")",
                         [&](CompactCommand& c) { c.minFontSize = next; });
    ASSERT_FALSE(d.sizes().empty());
    EXPECT_NEAR(d.sizes().back(), next, 1e-6);
    EXPECT_TRUE(d.has("f"));
    EXPECT_FALSE(d.has("g"));
    EXPECT_NEAR(d.word("b").yMin - d.word("a").yMin, 1.2 * next, 0.02);
}

TEST(CompactMultiLine, FitsAtTheStartSizeInOneAttempt)
{
    const Drawn d = draw(200, 100, "one two\nthree", R"("align": "NW")");
    for (double size : d.sizes())
        EXPECT_EQ(size, 20);
    // The block's top at the box's top: the first baseline one size below it.
    EXPECT_NEAR(d.word("one").xMin, 0, 0.02);
    EXPECT_NEAR(d.word("three").yMin - d.word("one").yMin, 24, 0.02);
}

TEST(CompactMultiLine, JustifiesAgainstTheBlockWidth)
{
    // At 20 points "aaa bbb" fits 100 points and "aaa bbb ddd" does not: two lines.
    const std::string text = "aaa bbb ddd e";
    const Drawn block = draw(100, 100, text, R"("align": "NW")");
    EXPECT_NEAR(block.word("bbb").xMax, 100.001, 0.02); // stretched to the box
    EXPECT_LT(block.word("e").xMax, 60);                // a paragraph's last line is not

    const Drawn right =
        draw(100, 100, text, R"("align": "NW")", [](CompactCommand& c) { c.justify = "RIGHT"; });
    const double widest = right.word("bbb").xMax;
    EXPECT_LT(widest, 99); // lines end at the widest line, not at the box
    EXPECT_NEAR(right.word("e").xMax, widest, 0.02);

    // The field's alignment places the block by its own width.
    const Drawn east =
        draw(100, 100, text, R"("align": "NE")", [](CompactCommand& c) { c.justify = "LEFT"; });
    EXPECT_NEAR(east.word("aaa").xMin, 100 - widest, 0.02);
    EXPECT_NEAR(east.word("ddd").xMin, 100 - widest, 0.02);

    // Any other justification draws as "LEFT".
    const auto justified = [&](const char* how) {
        return draw(100, 100, text, "", [&](CompactCommand& c) { c.justify = how; }).content;
    };
    EXPECT_EQ(justified("JUSTIFY"), justified("LEFT"));
}

TEST(CompactMultiLine, AWordWiderThanTheBoxStandsOnALineOfItsOwnAfterAnEmptyOne)
{
    // The box is 100 points wide on a page of 200, so that the word stays on the page.
    const Drawn alone = draw(200, 100, "a", R"("align": "NW", "fontSize": "10")", {}, 50);
    const Drawn wide = draw(
        200, 100, "WWWWWWWWWWWW b", R"("align": "NW", "fontSize": "10")",
        [](CompactCommand& c) { c.minFontSize = 10; }, 50);
    EXPECT_NEAR(wide.word("WWWWWWWWWWWW").yMin - alone.word("a").yMin, 12, 0.02);
    EXPECT_NEAR(wide.word("b").yMin - alone.word("a").yMin, 24, 0.02);
}

TEST(CompactMultiLine, AtTheMinimumTheBlockTakesTheWholeBox)
{
    // At its minimum size the block counts as many lines as the box holds (100 / 24 gives 4),
    // so the field's alignment places it as a full box.
    const Drawn fitting = draw(200, 100, "a\nb", R"("align": "SW")");
    const Drawn atMinimum =
        draw(200, 100, "a\nb", R"("align": "SW")", [](CompactCommand& c) { c.minFontSize = 20; });
    EXPECT_NEAR(fitting.word("a").yMin - atMinimum.word("a").yMin, 2 * 24, 0.02);
}

TEST(CompactMultiLine, UnderlinesWordsAndLines)
{
    // Each word and each line gets a stroke of its own.
    EXPECT_EQ(draw(200, 100, "ab cd", R"("underline": "YES")").strokes(), 3);
    EXPECT_EQ(draw(200, 100, "ab cd").strokes(), 0);
    // A list: every run is a paragraph, underlined by its own flag only.
    const Drawn runs = draw(200, 100, "", "", [](CompactCommand& c) {
        c.runs = {{"ab", false, "Helvetica", 1.0}, {"cd", true, "Helvetica-Bold", 0.5}};
    });
    EXPECT_EQ(runs.strokes(), 1);
    EXPECT_GT(runs.word("cd").yMin, runs.word("ab").yMax);
    EXPECT_EQ(runs.sizes().back(), 10);
}

TEST(CompactMultiLine, RefusesSizesThatCannotEndTheSearch)
{
    for (const char* size : {"inf", "nan", "0"}) {
        CommandSheet sheet(200, 100, {}, 7200);
        sheet.add<CompactCommand>(
            entry(100, 100, "a b", std::string(R"("fontSize": ")") + size + "\""));
        EXPECT_THROW(sheet.draw(), base::ValueError) << size;
        // The placement was ended: the canvas is back in its first state.
        EXPECT_EQ(sheet.canvas()._fontsize(), 12);
    }
    CommandSheet sheet(200, 100, {}, 7200);
    auto& flat = sheet.add<CompactCommand>(entry(100, 0, "a b", ""));
    EXPECT_THROW(sheet.draw(), base::ValueError);
    flat.minFontSize = 20; // stops at once: nothing is drawn
    EXPECT_NO_THROW(sheet.draw());
}

} // namespace
} // namespace dravo::label
