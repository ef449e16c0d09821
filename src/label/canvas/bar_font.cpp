#include "label/canvas/bar_font.h"

#include "barcode/ean.h"
#include "barcode/rss14.h"
#include "base/error.h"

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
    double pos = x;
    struct Digit {
        double x;
        char digit;
    };
    std::vector<Digit> digits;
    for (char c : text) {
        const std::string glyph = ean_ ? barcode::eanGlyph(c).modules : barcode::dataBarGlyph(c);
        const char digit = ean_ ? barcode::eanGlyph(c).digit : 0;
        const bool shortened = digits_ && digit && glyph.size() == 7;
        for (std::size_t i = 0; i < glyph.size();) {
            if (glyph[i] != '1') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < glyph.size() && glyph[j] == '1')
                ++j;
            const double y0 = shortened ? bottom + band : bottom;
            canvas.rect(pos + i * module, y0, (j - i) * module, top - y0, false, true);
            i = j;
        }
        if (digits_ && digit) {
            // A leading digit stands left of the start guard, the others under their bars.
            const double centre = glyph.size() == 7 ? pos + 3.5 * module : pos + 5 * module;
            digits.push_back({centre, digit});
        }
        pos += static_cast<double>(glyph.size()) * module;
    }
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
