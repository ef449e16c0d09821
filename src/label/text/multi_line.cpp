#include "label/text/multi_line.h"

#include "base/error.h"
#include "base/memo_cache.h"
#include "base/text.h"
#include "base/work_watch.h"
#include "font/hyphen_dictionary.h"
#include "font/text_form.h"
#include "label/canvas/label.h"
#include "label/commands/stored_value.h"
#include "pdf/dots.h"

#include <algorithm>
#include <cmath>

namespace dravo::label {

namespace {

/// Words measured between two looks at the drawing's limits: a look reads the clock, a word
/// measures a few glyphs, and a block of the most text a command draws is some ten thousand
/// words, which a drawing past its deadline must not lay out to the end, size after size.
constexpr unsigned kWordsPerLook = 32;

/// Looks at the drawing's limits once every `kWordsPerLook` calls.
class Looks {
public:
    void next()
    {
        if (++count_ % kWordsPerLook == 0)
            base::WorkWatch::checkCurrent();
    }

private:
    unsigned count_ = 0;
};

/// The code points at which a run's text is split into words. Only a line feed makes a
/// paragraph; zero-width spaces belong to their word.
bool isWordSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isDigits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Whether a line begins an item of the list: it starts with the bullet or, in a numbered
/// list, with a non-zero number.
bool beginsItem(const LineEntry& entry, const std::string& listStart)
{
    const std::string& first = entry.line.front().text;
    if (first == listStart)
        return true;
    if (!isDigits(listStart))
        return false;
    const std::optional<double> number = parseDecimal(first);
    return number && *number != 0;
}

/// One word of the block, or a paragraph end.
struct Word {
    bool paraEnd = false;
    std::string word;
    bool underline = false;
    std::string font;
    double relSize = 1.0;
    std::string preped;
    int level = 0;

    LineRun run() const { return {word, underline, font, relSize, preped}; }
};

/// Paragraph runs from plain text: one a line, with the list marker before every non-empty
/// line.
std::vector<ParagraphRun> plainParagraphs(const std::string& text, const MultiLineSettings& s,
                                          bool underline)
{
    std::vector<ParagraphRun> paras;
    const std::string listStart = s.listStart.value_or("");
    int listNumber = 1;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string p = text.substr(start, end == std::string::npos ? end : end - start);
        if (!p.empty() && !listStart.empty()) {
            if (isDigits(listStart))
                p = std::to_string(listNumber++) + ". " + p;
            else
                p = listStart + " " + p;
        }
        paras.push_back({std::move(p), underline, s.font, 1.0});
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return paras;
}

/// The state of one call of `fit`: the words, and the lines of the attempt in progress.
class Fitting {
public:
    Fitting(Label& canvas, const MultiLineSettings& s, const font::HyphenDictionary* dictionary,
            double wrkWidth)
        : canvas_(canvas), listStart_(s.listStart), dictionary_(dictionary), wrkWidth_(wrkWidth)
    {
    }

    /// Breaks `words` into lines at the base size `fontSize`.
    void attempt(const std::vector<Word>& words, double fontSize)
    {
        lines.clear();
        curLine_.clear();
        curLen_ = 0;
        maxWidth = 0;
        for (const Word& entry : words) {
            looks_.next();
            if (entry.paraEnd)
                endParagraph();
            else
                place(entry, fontSize);
        }
    }

    std::vector<LineEntry> lines;
    double maxWidth = 0;
    /// The level of the last word placed; before any, that of the last run of the text.
    int isRtl = 0;

private:
    void endParagraph()
    {
        if (!curLine_.empty()) {
            lines.push_back({std::move(curLine_), true, isRtl});
            maxWidth = std::max(maxWidth, curLen_);
        } else {
            lines.push_back({{}, true, 0});
        }
        curLine_.clear();
        curLen_ = 0;
    }

    void place(const Word& entry, double fontSize)
    {
        // The indent is measured in the font of the previous word.
        const double paraWidth = wrkWidth_ - getLineIndent(canvas_, curLine_, listStart_);
        canvas_.setFont(entry.font, fontSize * entry.relSize);
        const double thisLen =
            canvas_.stringWidth(curLen_ != 0 ? entry.preped + " " : entry.preped);
        if (curLen_ + thisLen <= paraWidth) {
            const std::string prefix = curLen_ != 0 ? " " : "";
            curLine_.push_back({prefix + entry.word, entry.underline, entry.font, entry.relSize,
                                prefix + entry.preped});
            curLen_ = curLen_ + thisLen;
            isRtl = entry.level;
            return;
        }
        breakBefore(entry, paraWidth);
    }

    /// The word overflows the line: the longest hyphenated head that fits stays on the line,
    /// and the rest (or the whole word) starts the next one. What starts the next line wider
    /// than the line is split again there, whether or not a head stayed behind.
    void breakBefore(const Word& entry, double paraWidth)
    {
        Word next = entry;
        double lineLen = curLen_;
        if (dictionary_) {
            // Each head measured is a word's length of glyphs: a word of thousands of letters
            // has thousands of heads, and its drawing may not try them all past its limits.
            base::WorkWatch::checkCurrent();
            for (auto [head, tail] : dictionary_->iterate(entry.preped)) {
                looks_.next();
                if (!head.ends_with("-"))
                    head += "-";
                const std::string prefix = curLen_ != 0 ? " " : "";
                const double thisLen = canvas_.stringWidth(prefix + head);
                if (curLen_ + thisLen <= paraWidth) {
                    curLine_.push_back(
                        {prefix + head, entry.underline, entry.font, entry.relSize, prefix + head});
                    next.word = tail;
                    next.preped = std::move(tail);
                    lineLen = curLen_ + thisLen;
                    break;
                }
            }
        }
        // The head counts into the widest line: a centred line is placed by its whole width.
        lines.push_back({std::move(curLine_), false, isRtl});
        maxWidth = std::max(maxWidth, lineLen);
        // What goes on in the next line has the width that line gets: in a list, behind the
        // indent of a continuation line.
        const double nextWidth = wrkWidth_ - getLineIndent(canvas_, {next.run()}, listStart_);
        curLen_ = canvas_.stringWidth(next.preped);
        if (dictionary_ && curLen_ > nextWidth)
            splitRemainder(next, nextWidth);
        curLine_.assign(1, next.run());
        isRtl = entry.level;
    }

    /// A remainder still wider than the line is split again, a line a piece, while a head
    /// fits.
    void splitRemainder(Word& next, double paraWidth)
    {
        double lastLen = 0;
        while (curLen_ > paraWidth) {
            if (lastLen == curLen_)
                break;
            lastLen = curLen_;
            base::WorkWatch::checkCurrent();
            for (auto [head, tail] : dictionary_->iterate(next.preped)) {
                looks_.next();
                if (!head.ends_with("-"))
                    head += "-";
                const double thisLen = canvas_.stringWidth(head);
                if (thisLen <= paraWidth) {
                    lines.push_back(
                        {{{head, next.underline, next.font, next.relSize, head}}, false, isRtl});
                    maxWidth = std::max(maxWidth, thisLen);
                    next.word = tail;
                    next.preped = std::move(tail);
                    curLen_ = canvas_.stringWidth(next.preped);
                    break;
                }
            }
        }
    }

    Label& canvas_;
    const std::optional<std::string>& listStart_;
    const font::HyphenDictionary* dictionary_;
    double wrkWidth_;
    std::vector<LineRun> curLine_;
    double curLen_ = 0;
    Looks looks_;
};

/// The width of one column and the height of all columns stacked: the columns and the gaps
/// between them, each a tenth of a column's share, fill the field's width exactly.
FittedBlock columnGeometry(double width, double height, int columns)
{
    FittedBlock b;
    b.wrkWidth = b.oriWrkWidth = width;
    b.wrkHeight = b.oriWrkHeight = height;
    if (columns > 1) {
        b.wrkWidth = b.wrkWidth / columns;
        b.colSpace = b.wrkWidth / 10;
        b.wrkWidth = b.wrkWidth - b.colSpace * (columns - 1) / columns;
        b.wrkHeight = b.wrkHeight * columns;
    }
    return b;
}

/// The distance from one baseline to the next as the lines are drawn: every step down is
/// floored to whole printer dots of `dot` points, so a pitch between two whole numbers of dots
/// is drawn one dot more than its whole dots. A pitch of whole dots stays as it is. The lines
/// are counted, fitted, aligned and flowed into columns by this pitch, so that none is drawn
/// below its box.
double drawnPitch(double pitch, double dot)
{
    if (!(dot > 0))
        return pitch;
    const double step = -pdf::floorToDots(-pitch, dot);
    return std::abs(step - pitch) <= 1e-9 * dot ? pitch : step;
}

/// At the minimum size: keeps the lines that fit, in whole rows of columns, and returns the
/// field's capacity in lines. In a list the cut moves back before the item it would split.
std::size_t cutToCapacity(std::vector<LineEntry>& lines, double wrkHeight, double pitch,
                          int columns, const std::string& listStart)
{
    if (pitch == 0)
        throw base::ValueError("a multi-line field cannot fit text of line pitch 0");
    double capacity = std::floor(wrkHeight / pitch);
    if (!std::isfinite(capacity))
        throw base::ValueError("a multi-line field cannot fit text of that size");
    capacity = capacity < 0 ? 0 : capacity - std::fmod(capacity, columns);
    std::size_t lineCount = static_cast<std::size_t>(capacity);
    if (!listStart.empty() && lineCount < lines.size()) {
        while (lineCount > 0 && !lines[lineCount].line.empty() &&
               !beginsItem(lines[lineCount], listStart))
            --lineCount;
    }
    if (lineCount < lines.size())
        lines.resize(lineCount);
    return lineCount;
}

/// The words of the paragraphs in display form with the font that can draw them. `lastLevel`
/// becomes the direction level of the last run.
std::vector<Word> prepareWords(const MultiLine& block, Label& canvas,
                               const std::vector<ParagraphRun>& paras, bool isPlain, int& lastLevel)
{
    std::vector<Word> words;
    Looks looks;
    for (const ParagraphRun& run : paras) {
        if (run.isParagraphEnd()) {
            words.push_back({.paraEnd = true});
            continue;
        }
        // The level of each run by itself: the runs of one paragraph may differ.
        lastLevel = font::baseLevel(base::toUtf32(*run.text));
        for (std::string& word : splitWords(*run.text)) {
            looks.next();
            std::string preped = block.prepLine(word);
            std::string fontName = canvas.verifyFont(preped, run.font);
            words.push_back({false, std::move(word), run.underline, std::move(fontName),
                             run.relSize, std::move(preped), lastLevel});
        }
        // Every line of plain text is a paragraph.
        if (isPlain)
            words.push_back({.paraEnd = true});
    }
    words.push_back({.paraEnd = true});
    return words;
}

enum class Justify { Left, Right, Block, Center };

/// A value outside the four is laid out as "LEFT".
Justify justifyOf(const std::string& justify)
{
    return justify == "BLOCK"    ? Justify::Block
           : justify == "RIGHT"  ? Justify::Right
           : justify == "CENTER" ? Justify::Center
                                 : Justify::Left;
}

/// What every line of a block is drawn with.
struct LineLayout {
    Justify justify;
    double maxWidth;
    double wrkWidth;
    double fontSize;
    const std::optional<std::string>& listStart;
    bool underlined;
    /// The block has more than one column: a line wider than its column (a word that no
    /// hyphenation point splits) is cut off at the column's edge, not drawn over the next.
    bool columns = false;
};

/// The text drawn for a run. A run carries the blank that separates it from the run before
/// it at its start; on a right-to-left line that run stands to its right, so the blank is
/// drawn at the run's right end, within the same width.
std::string drawnText(const LineRun& run, bool rtl)
{
    if (rtl && run.display.starts_with(' '))
        return run.display.substr(1) + " ";
    return run.display;
}

/// Draws one line from its baseline at the current origin, and leaves the canvas as it was.
void drawLine(Label& canvas, const LineEntry& entry, const LineLayout& l)
{
    const StateScope lineState(canvas);
    const auto& [line, term, isRtl] = entry;
    double actualWidth = 0;
    double tallest = l.fontSize;
    for (const LineRun& run : line) {
        canvas.setFont(run.font, canvas.roundFontSize(l.fontSize * run.relSize));
        actualWidth += canvas.stringWidth(run.display);
        tallest = std::max(tallest, l.fontSize * run.relSize);
    }
    // Measured in the font of the last run.
    double lineIndent = getLineIndent(canvas, line, l.listStart);
    if (l.justify == Justify::Right)
        lineIndent = 0;
    else
        actualWidth += lineIndent;
    // The last run is drawn at the unrounded size, a little wider than measured: the line is
    // aligned and underlined by the width it is drawn with, so that it ends at the column's
    // edge and not beyond.
    if (!line.empty()) {
        const LineRun& last = line.back();
        actualWidth += canvas.stringWidth(last.display, last.font, last.relSize * l.fontSize) -
                       canvas.stringWidth(last.display, last.font,
                                          canvas.roundFontSize(last.relSize * l.fontSize));
    }
    if (l.columns && actualWidth > l.wrkWidth + 0.01) {
        // The column's width, and heights enough for any glyph of the line.
        pdf::Path column = canvas.beginPath();
        column.rect(0, -2 * tallest, l.wrkWidth, 4 * tallest);
        canvas.clipPath(column);
    }
    const std::size_t n = line.size();
    double extra = 0;
    // Where the line's underline starts: at the line's left edge, but never left of the column.
    double underlineFrom = 0;
    if (l.justify == Justify::Block && n >= 2 && !term) {
        extra = (l.maxWidth - actualWidth) / static_cast<double>(n - 1);
    } else if (l.justify == Justify::Right) {
        canvas.translate(l.wrkWidth - actualWidth, 0);
    } else if (l.justify == Justify::Center) {
        // The widest line is measured without a list's indent: a continuation line wider with
        // its indent starts left of the column, its text inside it.
        const double shift = (l.maxWidth - actualWidth) / 2;
        canvas.translate(shift, 0);
        underlineFrom = std::max(0.0, -pdf::floorToDots(shift, canvas.pixelSize));
    }
    const double lineLength = actualWidth + extra * static_cast<double>(n > 0 ? n - 1 : 0);
    if (l.underlined && n >= 1 && !isRtl) {
        const double yPos = canvas._fontsize() - canvas._leading();
        canvas.line(underlineFrom, yPos, lineLength, yPos);
    }
    if (isRtl) {
        // Laid leftwards from the line's right end, under every alignment; the underline
        // lies under the runs.
        canvas.translate(l.justify == Justify::Block ? l.maxWidth : actualWidth, 0);
        if (l.underlined && n >= 1) {
            const double yPos = canvas._fontsize() - canvas._leading();
            canvas.line(-(lineLength - lineIndent), yPos, 0, yPos);
        }
    } else if (lineIndent != 0) {
        canvas.translate(lineIndent, 0);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const LineRun& run = line[i];
        canvas.setFont(run.font, canvas.roundFontSize(run.relSize * l.fontSize));
        const double thisWidth = canvas.stringWidth(run.display) + extra;
        if (isRtl)
            canvas.translate(-thisWidth + extra, 0);
        if (run.underline) {
            // Over the run and the gap to the next run, which on a right-to-left line lies
            // to its left: the strokes of a justified line join and stay within it.
            const double yPos = canvas._fontsize() - canvas._leading();
            if (isRtl)
                canvas.line(-extra, yPos, thisWidth - extra, yPos);
            else
                canvas.line(0, yPos, thisWidth, yPos);
        }
        canvas.drawString(0, 0, drawnText(run, isRtl));
        canvas.translate(isRtl ? -extra : thisWidth, 0);
    }
    if (n > 0) {
        // The last run is set at the plain product, not rounded to printer dots.
        const LineRun& run = line.back();
        canvas.setFont(run.font, run.relSize * l.fontSize);
        const double thisWidth = canvas.stringWidth(run.display);
        if (isRtl)
            canvas.translate(-thisWidth, 0);
        if (run.underline) {
            const double yPos = canvas._fontsize() - canvas._leading();
            canvas.line(0, yPos, thisWidth, yPos);
        }
        canvas.drawString(0, 0, drawnText(run, isRtl));
    }
}

} // namespace

std::vector<std::string> splitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    while (!text.empty()) {
        const std::size_t n = base::utf8SequenceLength(text);
        const bool space = n > 0 && isWordSpace(base::decodeUtf8(text.substr(0, n)));
        const std::size_t take = n > 0 ? n : 1;
        if (space) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(0, take));
        }
        text.remove_prefix(take);
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::string wordDisplayForm(const std::string& word)
{
    static base::MemoCache<std::string, std::string> memo(1000);
    return memo.get(word, [&] { return base::toUtf8(font::displayForm(base::toUtf32(word))); });
}

double getLineIndent(Label& canvas, const std::vector<LineRun>& curLine,
                     const std::optional<std::string>& listStart)
{
    if (!listStart || listStart->empty() || curLine.empty())
        return 0;
    const std::string& lineStart = curLine.front().text;
    if (lineStart.empty())
        return 0;
    if (isDigits(*listStart)) {
        const std::optional<double> number = parseDecimal(lineStart);
        if (number && *number != 0)
            return 0;
        return canvas.stringWidth(*listStart + ". ");
    }
    if (lineStart == *listStart)
        return 0;
    return canvas.stringWidth(*listStart + " ");
}

void MultiLine::draw(Label& canvas, Field& field, const MultiLineSettings& settings) const
{
    const FieldScope scope(field, canvas, true, true);
    const FittedBlock block = fit(canvas, field, scope.width(), scope.height(), settings);
    drawLines(canvas, field, block, settings);
}

FittedBlock MultiLine::fit(Label& canvas, Field& field, double width, double height,
                           const MultiLineSettings& s) const
{
    // A count of 0 or less is one column, in every step.
    const int columns = std::max(s.numColumns, 1);
    FittedBlock b = columnGeometry(width, height, columns);
    std::shared_ptr<const font::HyphenDictionary> dictionary;
    if (s.dictLanguage && !s.dictLanguage->empty())
        dictionary = font::HyphenDictionary::forLanguage(*s.dictLanguage);
    field.useFont(canvas);
    field.useColor(canvas);
    double fontSize = s.fontSize;
    if (!std::isfinite(fontSize))
        throw base::ValueError("the font size of a multi-line field must be a finite number");
    if (fontSize == 0)
        throw base::ValueError("a multi-line field needs a font size other than 0");
    const double leadFactor = canvas._leading() / fontSize;

    const bool isPlain = std::holds_alternative<std::string>(text_);
    const std::vector<ParagraphRun> paras =
        isPlain ? plainParagraphs(std::get<std::string>(text_), s, field.underlined())
                : std::get<std::vector<ParagraphRun>>(text_);
    Fitting fitting(canvas, s, dictionary.get(), b.wrkWidth);
    // Each word is prepared once; the attempts only measure.
    const std::vector<Word> words = prepareWords(*this, canvas, paras, isPlain, fitting.isRtl);

    double addFactor = 2.5;
    while (true) {
        // Each size is an attempt over the whole block: from an enormous size down, a block
        // may take hundreds of them.
        base::WorkWatch::checkCurrent();
        canvas.setFontSize(fontSize, fontSize * leadFactor);
        fitting.attempt(words, fontSize);
        std::size_t lineCount = fitting.lines.size();
        if (columns > 1 && lineCount % columns != 0)
            lineCount += columns - lineCount % columns;
        // The pitch of the last word measured, and that pitch as it is drawn.
        const double leading = canvas._leading();
        const double pitch = drawnPitch(leading, canvas.pixelSize);
        const bool fits = static_cast<double>(lineCount) * pitch <= b.wrkHeight;
        // Lines one dot apart come no closer at a smaller size: a block that does not fit
        // then is cut as at the minimum size.
        if (fontSize == s.minFontSize || (!fits && pitch <= canvas.pixelSize * (1 + 1e-9))) {
            b.lineCount =
                cutToCapacity(fitting.lines, b.wrkHeight, pitch, columns, s.listStart.value_or(""));
            break;
        }
        if (fits) {
            b.lineCount = lineCount;
            break;
        }
        if (b.wrkHeight == 0)
            throw base::ValueError("a multi-line field without height cannot fit text");
        // The size is reduced by the overflow of the leading, as the reduction always went,
        // so that a block whose lines are drawn inside at the size found keeps that size; only
        // where the leading fits and the drawn pitch does not, the drawn pitch's overflow.
        const bool leadingFits = static_cast<double>(lineCount) * leading <= b.wrkHeight;
        const double ratio =
            static_cast<double>(lineCount) * (leadingFits ? pitch : leading) / b.wrkHeight + 0.001;
        if (ratio < 0)
            throw base::ValueError("a multi-line field of negative height cannot fit text");
        fontSize = fontSize / std::sqrt(ratio) + addFactor;
        if (fontSize < s.minFontSize)
            fontSize = s.minFontSize;
        addFactor = addFactor * 0.1;
    }
    b.lines = std::move(fitting.lines);
    b.maxWidth = fitting.maxWidth;
    b.fontSize = fontSize;
    return b;
}

void MultiLine::drawLines(Label& canvas, Field& field, const FittedBlock& b,
                          const MultiLineSettings& s) const
{
    LineLayout layout{justifyOf(s.justify), 0,           b.wrkWidth,
                      b.fontSize,           s.listStart, field.underlined()};
    layout.maxWidth = layout.justify == Justify::Block ? b.wrkWidth : b.maxWidth;
    layout.maxWidth = std::min(layout.maxWidth + 0.001, b.wrkWidth);
    layout.columns = b.colSpace > 0;
    // The pitch and size that fitting left, the same for every line: the pitch as it is drawn,
    // in whole printer dots, as fitting counted it.
    const double pitch = drawnPitch(canvas._leading(), canvas.pixelSize);
    const double handedSize = canvas._fontsize();
    const double usedHeight = std::min(static_cast<double>(b.lineCount) * pitch, b.oriWrkHeight);
    field.doAlign(canvas, b.oriWrkWidth, usedHeight);
    canvas.translate(0, usedHeight - handedSize);

    // Columns fill one after the other, each down to the bottom of the field. The way back up
    // to the block's top is the steps taken down, so every column starts level with the first.
    int numLines = 0;
    Looks looks;
    for (const LineEntry& entry : b.lines) {
        looks.next();
        if ((numLines + 1) * pitch > b.oriWrkHeight) {
            canvas.translate(b.wrkWidth + b.colSpace, numLines * pitch);
            numLines = 0;
        }
        drawLine(canvas, entry, layout);
        numLines += 1;
        canvas.translate(0, -pitch);
    }
}

} // namespace dravo::label
