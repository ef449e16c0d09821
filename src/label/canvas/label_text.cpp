/*
 * Measures text, shrinks it to fit and draws it, either as a row of runs in a field or as a single
 * text between two corners. prepText is the common first step: it brings the text into display
 * form and settles which font can show it. Widths hold only for the font it returns, so the
 * drawing code must select that font and not the one asked for.
 */
#include "base/error.h"
#include "base/text.h"
#include "font/text_form.h"
#include "label/canvas/label.h"

#include <algorithm>
#include <cmath>

namespace dravo::label {

namespace {

template <class T>
T entry(const std::vector<T>& list, std::size_t i, const char* name)
{
    // Lists shorter than the texts are reported: three texts with two sizes fail with "no entry 2
    // in relSize". Returning by value lets this serve std::vector<bool> as well.
    if (i >= list.size())
        throw base::RangeError(std::string("no entry ") + std::to_string(i) + " in " + name);
    return list[i];
}

enum Placing { Centered, Vertical, VerticalCentered };

} // namespace

PreparedText Label::prepText(std::string_view text, const std::string& fontName, double fontSize)
{
    PreparedText p;
    // ASCII has neither right-to-left letters nor forms to shape: it is shown as it stands.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        p.wrkText = std::string(text);
    } else {
        if (!base::isValidUtf8(text))
            throw base::ValueError("text is not UTF-8");
        p.wrkText = base::toUtf8(font::displayForm(base::toUtf32(text)));
    }
    p.fontSize = fontSize;
    // Checked after shaping, because the font needs the glyphs of the displayed form, which may
    // differ from those of the input.
    p.fontName = verifyFont(p.wrkText, fontName);
    p.width = stringWidth(p.wrkText, p.fontName, fontSize);
    return p;
}

std::pair<double, std::vector<Run>> Label::sizeParts(const std::vector<std::string>& text,
                                                     const std::vector<double>& relSize,
                                                     const std::vector<std::string>* fonts)
{
    const std::string fName = _fontname();
    const double fSize = _fontsize();
    const std::vector<std::string> wrkFonts =
        fonts ? *fonts : std::vector<std::string>(relSize.size(), fName);
    double total = 0;
    std::vector<Run> runs;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double size = fSize * entry(relSize, i, "relSize");
        const PreparedText p = prepText(text[i], entry(wrkFonts, i, "fonts"), size);
        // The total so far is the run's left edge: widths of 30 and 12 give positions 0 and 30 and
        // a total of 42.
        runs.push_back({p.wrkText, p.width, size, total, p.fontName});
        total += p.width;
    }
    return {total, std::move(runs)};
}

void Label::genericText(Field& field, const std::vector<std::string>& text,
                        const std::vector<double>& relSize, double minFontSize,
                        const std::vector<std::string>* fonts, const std::vector<bool>* underline)
{
    // The largest relative size is read through an iterator below, which an empty list would not
    // have.
    if (relSize.empty())
        throw base::RangeError("genericText needs at least one relative size");
    FieldScope scope(field, *this);
    const double width = scope.width(), height = scope.height();
    field.useFont(*this);
    field.useColor(*this);
    const double fSize = _fontsize();
    const double largest = *std::max_element(relSize.begin(), relSize.end());
    double h = _leading() * largest;
    const std::vector<bool> wrkUnderline =
        underline ? *underline : std::vector<bool>(relSize.size(), field.underlined());
    auto [w, parts] = sizeParts(text, relSize, fonts);
    // The size at which the width would just fit: a field of 100 and a text of 200 at 10 points
    // give 5. A zero width or height leaves the size alone instead of dividing by it.
    const double f1 = w != 0 ? width * 1.0 / w * fSize : fSize;
    const double f2 = h != 0 ? height * 1.0 / h * fSize : _fontsize();
    // The minimum wins over the fit, so text may run past the field: a fit of 5 with a minimum of
    // 6 is drawn at 6.
    double f = std::max(minFontSize, std::min(f1, f2));
    f = roundFontSize(f);
    // Text is only made smaller; a field with room to spare keeps the font size it asked for.
    if (f < _fontsize()) {
        setFont(std::string(_fontname()), f);
        h = _leading() * largest;
        // The same texts in the same fonts, measured again at the smaller size.
        w = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Run& run = parts[i];
            // The index needs no check here, since sizeParts has already looked up a relative size
            // for each run.
            run.fSizeWrk = f * relSize[i];
            run.w = stringWidth(run.rText, run.fName, run.fSizeWrk);
            run.rPos = w;
            w += run.w;
        }
    }
    field.doAlign(*this, w, h);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Run& run = parts[i];
        setFont(run.fName, roundFontSize(run.fSizeWrk));
        // The font is set first because the baseline uses its size. In a block 12 high, a run of
        // 10 points sits at 2 and one of 5 points at 7, so the runs line up at the top.
        drawString(run.rPos, h - _fontsize(), run.rText);
        if (entry(wrkUnderline, i, "underline"))
            line(run.rPos, h - _leading(), run.rPos + run.w, h - _leading());
    }
}

// Shrinks the text to the distance between the corners, along x for Centered and along y for the
// other two, and never enlarges it.
void Label::fitAndDraw(const Position& pos, std::string_view text, int placing)
{
    StateScope state(*this);
    const PreparedText p = prepText(text, _fontname(), _fontsize());
    const double extent = placing == Centered ? pos.x2 - pos.x1 : pos.y2 - pos.y1;
    if (p.width != 0) {
        // The absolute value allows the corners in either order.
        const double f = std::abs(extent) / p.width * _fontsize();
        if (f < _fontsize())
            setFont(std::string(_fontname()), f);
    }
    // Measured in the fallback font when the current one lacks a glyph: drawn in it as well.
    if (p.fontName != _fontname())
        setFont(p.fontName, _fontsize());
    // Read after both font changes, as the ascent belongs to the font and size that are drawn.
    const double ascent = ascentDescent(_fontname(), _fontsize()).first;
    if (placing == Centered) {
        drawCentredString((pos.x1 + pos.x2) / 2, (pos.y1 + pos.y2) / 2 - ascent / 2, p.wrkText);
        return;
    }
    // The turned glyphs point towards larger x, so half the ascent to the left centres them on the
    // column.
    const double xPos = (pos.x1 + pos.x2) / 2 - ascent / 2;
    // Turned text runs towards smaller y, so Vertical starts at the larger of the two, whichever
    // corner holds it.
    const double yPos =
        placing == Vertical ? (pos.y1 >= pos.y2 ? pos.y1 : pos.y2) : (pos.y1 + pos.y2) / 2;
    // Moving comes before turning, so that the offsets still count along the unturned axes.
    translate(xPos, yPos);
    rotate(270);
    if (placing == Vertical)
        drawString(0, 0, p.wrkText);
    else
        drawCentredString(0, 0, p.wrkText);
}

void Label::centeredText(const Position& pos, std::string_view text)
{
    fitAndDraw(pos, text, Centered);
}

void Label::verticalText(const Position& pos, std::string_view text)
{
    fitAndDraw(pos, text, Vertical);
}

void Label::verticalCenteredText(const Position& pos, std::string_view text)
{
    fitAndDraw(pos, text, VerticalCentered);
}

} // namespace dravo::label
