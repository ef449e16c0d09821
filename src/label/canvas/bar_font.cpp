#include "label/canvas/bar_font.h"

#include "barcode/ean.h"
#include "barcode/rss14.h"
#include "base/error.h"
#include "label/canvas/barcode_drawing.h"

namespace dravo::label {

const BarFont* BarFont::find(std::string_view name)
{
    static const BarFont ean(true, true, 40.96), eanBars(true, false, 40.96),
        dataBar(false, false, 8.0);
    if (name == "Code EAN13")
        return &ean;
    if (name == "Code EAN13 No HR")
        return &eanBars;
    if (name == "testbar DFKaiShu compatible")
        return &dataBar;
    return nullptr;
}

std::string BarFont::modules(std::string_view text) const
{
    return ean_ ? barcode::eanModules(text) : barcode::dataBarModules(text);
}

double BarFont::stringWidth(std::string_view text, double size) const
{
    return static_cast<double>(modules(text).size()) * moduleWidth(size);
}

void BarFont::draw(pdf::OptCanvas& canvas, double x, double y, std::string_view text, double size,
                   double yScale) const
{
    const double module = moduleWidth(size);
    const double bottom = y + descent * size, top = y + ascent * size;
    // With digits, the bars of the digits end above them; the guards run the whole height.
    // The digits' band is measured unscaled, so it is divided by the vertical scale here.
    const double digitSize = module * 10;
    const double band = digits_ && yScale != 0 ? digitSize * 0.9 / yScale : 0;
    struct Digit {
        double x;
        char digit;
    };
    std::vector<Digit> digits;
    // Dark modules are merged into bars across glyphs too: a bar that two glyphs share is one
    // rectangle, with no seam that a rasteriser could open.
    struct Run {
        std::size_t start, end;
        double y0;
    };
    std::vector<Run> runs;
    std::size_t at = 0; // the module where the glyph begins
    for (char c : text) {
        const std::string glyph = ean_ ? barcode::eanGlyph(c).modules : barcode::dataBarGlyph(c);
        const char digit = ean_ ? barcode::eanGlyph(c).digit : 0;
        const bool shortened = digits_ && digit && glyph.size() == 7;
        const double y0 = shortened ? bottom + band : bottom;
        for (std::size_t i = 0; i < glyph.size(); ++i) {
            if (glyph[i] != '1')
                continue;
            if (!runs.empty() && runs.back().end == at + i && runs.back().y0 == y0)
                ++runs.back().end;
            else
                runs.push_back({at + i, at + i + 1, y0});
        }
        if (digits_ && digit) {
            // A leading digit stands left of the start guard, the others under their bars.
            const double pos = x + static_cast<double>(at) * module;
            const double centre = glyph.size() == 7 ? pos + 3.5 * module : pos + 5 * module;
            digits.push_back({centre, digit});
        }
        at += glyph.size();
    }
    // Across in points, which keeps each bar's edges on the dots that its module was sized to.
    BarPath bars;
    const double height = top - bottom;
    for (const Run& r : runs)
        bars.add(static_cast<double>(r.start) * module, (r.y0 - bottom) / height,
                 static_cast<double>(r.end - r.start) * module, (top - r.y0) / height);
    bars.fill(canvas, 1, height, x, bottom);
    if (digits.empty())
        return;
    canvas.saveState();
    canvas.scale(1, 1 / yScale);
    canvas.setFont("Helvetica", digitSize);
    for (const Digit& d : digits)
        canvas.drawCentredString(d.x, bottom * yScale, std::string(1, d.digit));
    canvas.restoreState();
}

} // namespace dravo::label
