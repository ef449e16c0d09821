#include "label/text/compact_multi_line.h"

#include "base/error.h"
#include "base/work_watch.h"
#include "label/canvas/label.h"
#include "label/text/multi_line.h"

#include <cmath>
#include <optional>

namespace dravo::label::compact {
namespace {

// A word as written, with its paragraph's underline, font and size and its display form; or
// the end of a paragraph (absent).
using Entry = std::optional<LineRun>;

struct Line {
    std::vector<LineRun> runs;
    bool term = false; // the line ends its paragraph; false when wrapping ended it
};

struct Wrapped {
    std::vector<Line> lines;
    double maxWidth = 0;
};

std::vector<ParagraphRun> paragraphs(const std::string& text, bool underline,
                                     const std::string& font)
{
    std::vector<ParagraphRun> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        out.push_back({text.substr(start, lf - start), underline, font, 1.0});
        if (lf == std::string::npos)
            return out;
        start = lf + 1;
    }
}

std::vector<Entry> wordList(const std::vector<ParagraphRun>& paras)
{
    std::vector<Entry> parts;
    for (const ParagraphRun& para : paras) {
        if (para.isParagraphEnd())
            throw base::TypeError("A paragraph of a compact block has no text");
        for (std::string& word : splitWords(*para.text))
            parts.push_back(
                LineRun{word, para.underline, para.font, para.relSize, wordDisplayForm(word)});
        parts.push_back(std::nullopt);
    }
    return parts;
}

// One wrapping pass at `fontSize`. A word that does not fit its line starts the next one, so a
// word wider than the box leaves an empty line before it and stands alone, wider than the box.
Wrapped wrap(Label& canvas, const std::vector<Entry>& parts, double fontSize, double wrkWidth)
{
    Wrapped out;
    Line cur;
    double curLen = 0;
    for (const Entry& entry : parts) {
        if (!entry) {
            if (!cur.runs.empty()) {
                out.lines.push_back({std::move(cur.runs), true});
                out.maxWidth = std::max(curLen, out.maxWidth);
            } else {
                out.lines.push_back({{}, true});
            }
            cur = {};
            curLen = 0;
            continue;
        }
        canvas.setFont(entry->font, fontSize * entry->relSize);
        const double thisLen =
            canvas.stringWidth(curLen != 0 ? entry->display + " " : entry->display);
        if (curLen + thisLen > wrkWidth) {
            out.lines.push_back({std::move(cur.runs), false});
            out.maxWidth = std::max(curLen, out.maxWidth);
            cur.runs = {*entry};
            curLen = canvas.stringWidth(entry->display);
            continue;
        }
        LineRun run = *entry;
        if (curLen != 0) {
            run.text.insert(0, " ");
            run.display.insert(0, " ");
        }
        cur.runs.push_back(std::move(run));
        curLen += thisLen;
    }
    return out;
}

struct Fitted {
    Wrapped wrapped;
    double fontSize = 0;
    double lineCount = 0;
};

// Shrinks the base size until the lines fit the box height. Each step divides by the square
// root of the overflow and adds a step that starts at 2.5 and falls tenfold per attempt, so the
// size may grow between attempts; at the minimum size the block is cut to the box instead.
Fitted fitSize(Label& canvas, const std::vector<Entry>& parts, double fontSize, double leadFactor,
               double wrkWidth, double wrkHeight, double minFontSize)
{
    double addFactor = 2.5;
    for (;;) {
        base::WorkWatch::checkCurrent(); // each size wraps the whole block again
        canvas.setFontSize(fontSize, fontSize * leadFactor);
        Wrapped wrapped = wrap(canvas, parts, fontSize, wrkWidth);
        const double leading = canvas._leading();
        const auto lineCount = static_cast<double>(wrapped.lines.size());
        if (fontSize == minFontSize) {
            const double capacity = std::floor(wrkHeight / leading);
            if (!(capacity >= 0) || !std::isfinite(capacity))
                throw base::ValueError("A compact text block has no line height");
            if (capacity < lineCount)
                wrapped.lines.resize(static_cast<std::size_t>(capacity));
            return {std::move(wrapped), fontSize, capacity};
        }
        if (lineCount * leading <= wrkHeight)
            return {std::move(wrapped), fontSize, lineCount};
        if (wrkHeight == 0)
            throw base::ValueError("A compact text block cannot fit a box of height 0");
        fontSize = fontSize / std::sqrt(lineCount * leading / wrkHeight + 0.001);
        fontSize += addFactor;
        if (fontSize < minFontSize)
            fontSize = minFontSize;
        addFactor *= 0.1;
    }
}

enum class Justify { Block, Left, Right, Center };

Justify justification(std::string_view justify)
{
    if (justify == "BLOCK")
        return Justify::Block;
    if (justify == "RIGHT")
        return Justify::Right;
    if (justify == "CENTER")
        return Justify::Center;
    return Justify::Left;
}

// Draws one line from the origin, inside a state of its own.
void drawLine(Label& canvas, const Line& line, Justify justify, double maxWidth, double fontSize,
              bool underlined)
{
    StateScope state(canvas);
    const std::size_t n = line.runs.size();
    double actualWidth = 0;
    for (const LineRun& run : line.runs) {
        canvas.setFont(run.font, fontSize * run.relSize);
        actualWidth += canvas.stringWidth(run.display);
    }
    double extra = 0;
    if (justify == Justify::Block && n > 1 && !line.term)
        extra = (maxWidth - actualWidth) / static_cast<double>(n - 1);
    else if (justify == Justify::Right)
        canvas.translate(maxWidth - actualWidth, 0);
    else if (justify == Justify::Center)
        canvas.translate((maxWidth - actualWidth) / 2, 0);
    if (underlined) {
        // Under the last word's size: its leading less its size is 0.2 times that size.
        const double yPos = canvas._fontsize() - canvas._leading();
        canvas.line(0, yPos, actualWidth + extra * (static_cast<double>(n) - 1), yPos);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const LineRun& run = line.runs[i];
        const bool last = i + 1 == n;
        canvas.setFont(run.font, run.relSize * fontSize);
        // A word's underline runs on under the gap after it, so that the strokes join.
        const double thisWidth = canvas.stringWidth(run.display) + (last ? 0 : extra);
        if (run.underline) {
            const double yPos = canvas._fontsize() - canvas._leading();
            canvas.line(0, yPos, thisWidth, yPos);
        }
        canvas.drawString(0, 0, run.display);
        if (!last)
            canvas.translate(thisWidth, 0);
    }
}

} // namespace

void MultiLine::draw(Label& canvas, Field& field, std::string_view justify,
                     double minFontSize) const
{
    const FieldScope placement(field, canvas, true, true);
    const double wrkWidth = placement.width(), wrkHeight = placement.height();
    field.useFont(canvas);
    field.useColor(canvas);
    const double fontSize = canvas._fontsize();
    if (fontSize == 0 || !std::isfinite(fontSize))
        throw base::ValueError("A compact text block needs a finite font size above 0");
    const double leadFactor = canvas._leading() / fontSize;

    const bool underlined = field.underlined();
    const auto* runs = std::get_if<std::vector<ParagraphRun>>(&text_);
    const std::vector<Entry> parts = wordList(
        runs ? *runs : paragraphs(std::get<std::string>(text_), underlined, canvas._fontname()));
    const Fitted fit =
        fitSize(canvas, parts, fontSize, leadFactor, wrkWidth, wrkHeight, minFontSize);

    const Justify how = justification(justify);
    const double maxWidth = (how == Justify::Block ? wrkWidth : fit.wrapped.maxWidth) + 0.001;
    const double usedHeight = fit.lineCount * canvas._leading();
    field.doAlign(canvas, maxWidth, usedHeight);
    // The origin goes to the first baseline, at the left end of the block.
    canvas.translate(0, usedHeight - canvas._fontsize());
    for (const Line& line : fit.wrapped.lines) {
        drawLine(canvas, line, how, maxWidth, fit.fontSize, underlined);
        canvas.translate(0, -canvas._leading());
    }
}

} // namespace dravo::label::compact
