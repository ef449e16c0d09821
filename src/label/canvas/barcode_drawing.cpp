/*
 * Turns barcode data into bars measured in modules and fills them on a PDF canvas. encodeLinear
 * checks the data by kind, sends Code 128 through code128Values and code128Modules and hands the
 * other kinds to the zint library; both ways end in a LinearSymbol, built by fromModules or
 * fromZint. A BarcodeDrawing takes such a symbol, settles its module width and loads the bars into
 * a BarPath once, so that drawOn only has to set a colour and a matrix. encodeLinear does not call
 * checkBarcodeLength: a caller that wants the limits enforced runs it first.
 */
#include "label/canvas/barcode_drawing.h"

#include "base/error.h"
#include "base/format.h"
#include "label/canvas/code128.h"
#include "pdf/dots.h"

#include <cmath>
#include <memory>
#include <zint.h>

namespace dravo::label {

namespace {

// Owns one zint symbol for the length of a scope, so that it is freed when encoding throws as
// well. Copying is deleted because two owners would free the same symbol twice.
struct ZintSymbol {
    zint_symbol* p = ZBarcode_Create();
    ZintSymbol()
    {
        if (!p)
            throw base::SystemError("cannot make a barcode symbol");
    }
    ~ZintSymbol() { ZBarcode_Delete(p); }
    ZintSymbol(const ZintSymbol&) = delete;
    ZintSymbol& operator=(const ZintSymbol&) = delete;
};

bool moduleSet(const zint_symbol* s, int row, int column)
{
    // Eight modules share a byte, the leftmost in the lowest bit: column 10 is bit 2 of byte 1.
    return (s->encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

// Merges each run of '1' into one full-height bar: "11010" gives a bar at 0 two wide, a bar at 3
// one wide, and 5 modules. Light modules at the ends make no bar but still count in the width.
LinearSymbol fromModules(const std::string& modules)
{
    LinearSymbol out;
    out.modules = static_cast<int>(modules.size());
    for (std::size_t i = 0; i < modules.size();) {
        if (modules[i] != '1') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < modules.size() && modules[j] == '1')
            ++j;
        out.bars.push_back({static_cast<int>(i), static_cast<int>(j - i), 0, 1});
        i = j;
    }
    return out;
}

// Reads every column of a symbol of one or more rows: a column's bar spans from the lowest
// to the highest row in which it is dark, so that postal bars keep their heights. Adjacent
// columns of equal extent are one bar.
LinearSymbol fromZint(const zint_symbol* s, int quiet)
{
    // A row without a positive height counts as 1, here and in the loop below alike; were the two
    // to differ, the fractions would no longer run from 1 down to 0.
    double total = 0;
    for (int r = 0; r < s->rows; ++r)
        total += s->row_height[r] > 0 ? s->row_height[r] : 1;
    LinearSymbol out;
    out.modules = s->width + 2 * quiet;
    for (int c = 0; c < s->width; ++c) {
        // y starts at the top edge of row 0 and falls row by row. With two rows of height 6, a
        // column dark only in the second gets top 0.5 and bottom 0.
        double top = -1, bottom = -1, y = total;
        for (int r = 0; r < s->rows; ++r) {
            const double h = s->row_height[r] > 0 ? s->row_height[r] : 1;
            if (moduleSet(s, r, c)) {
                if (top < 0)
                    top = y / total;
                bottom = (y - h) / total;
            }
            y -= h;
        }
        if (top < 0)
            continue;
        Bar bar{c + quiet, 1, bottom, top};
        if (!out.bars.empty()) {
            Bar& last = out.bars.back();
            // Comparing doubles exactly works here: columns dark in the same rows get their
            // extents from the same operations on the same numbers.
            if (last.start + last.width == bar.start && last.bottom == bar.bottom &&
                last.top == bar.top) {
                ++last.width;
                continue;
            }
        }
        out.bars.push_back(bar);
    }
    return out;
}

bool inSet(std::string_view value, std::string_view allowed)
{
    // An empty value passes, so a kind that needs data has to test for that itself.
    for (char c : value)
        if (allowed.find(c) == std::string_view::npos)
            return false;
    return true;
}

LinearSymbol zint(int symbology, const std::string& data, int option2, int quiet = 0)
{
    ZintSymbol s;
    s.p->symbology = symbology;
    s.p->option_2 = option2;
    s.p->show_hrt = 0;
    const int rc = ZBarcode_Encode(s.p, reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    // Codes below ZINT_ERROR are warnings, and the symbol is still drawn. The message is copied
    // into the exception before the guard frees the symbol that holds it.
    if (rc >= ZINT_ERROR)
        throw base::ValueError(std::string("cannot encode barcode: ") + s.p->errtxt);
    return fromZint(s.p, quiet);
}

/// The longest data of each kind, in bytes. Where the symbology sets no maximum of its own
/// (Code 128, Code 39, Code 93, Interleaved 2 of 5, Codabar, Code 11, MSI), the one of the
/// barcode library that draws those kinds holds; the two-dimensional kinds hold at most their
/// largest symbol's digits, the densest data there is. The GS1 kinds leave room for the
/// brackets of the application identifiers.
struct LengthLimit {
    std::string_view type;
    std::size_t bytes;
};
constexpr LengthLimit kLengthLimits[] = {
    {"Code128", 160},
    {"EAN128", 160},
    {"Standard39", 85},
    {"Extended39", 85},
    {"Standard93", 107},
    {"Extended93", 107},
    {"I2of5", 90},
    {"Codabar", 60},
    {"Code11", 121},
    {"MSI", 65},
    {"POSTNET", 38},
    {"USPS_4State", 32},
    {"QR", 7089},
    {"Datamatrix", 3116},
    {"GS1Datamatrix", 6232},
    {"GS1Databar", 64},
    {"GS1DatabarExpanded", 256},
};

} // namespace

void checkBarcodeLength(std::string_view type, std::string_view text)
{
    // A type without an entry passes at any length. The limit itself is allowed: 38 bytes of
    // POSTNET pass, 39 throw.
    for (const LengthLimit& limit : kLengthLimits)
        if (limit.type == type && text.size() > limit.bytes)
            throw base::ValueError(base::format("{} data holds at most {} characters, not {}", type,
                                                limit.bytes, text.size()));
}

LinearSymbol encodeLinear(std::string_view kind, std::string_view value,
                          const BarcodeOptions& options)
{
    const std::string data(value);
    if (kind == "Code128")
        return fromModules(code128Modules(code128Values(value)));
    if (kind == "I2of5") {
        if (!inSet(data, "0123456789") || data.empty())
            throw base::ValueError("Interleaved 2 of 5 takes digits only");
        // The symbology encodes digits in pairs, so an odd count gets a leading zero: "123"
        // becomes "0123". Ten light modules are kept on either side as quiet zone.
        return zint(BARCODE_C25INTER, data.size() % 2 ? "0" + data : data, 0, 10);
    }
    // The check character is on unless the option is present and 0. Only the two Code 39 kinds
    // read it.
    const bool check = options.checksum.value_or(1) != 0;
    if (kind == "Standard39" || kind == "Extended39") {
        if (kind == "Standard39" && !inSet(data, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"))
            throw base::ValueError("Code 39 cannot encode " + data);
        return zint(kind == "Standard39" ? BARCODE_CODE39 : BARCODE_EXCODE39, data, check ? 1 : 0);
    }
    if (kind == "Standard93" || kind == "Extended93") {
        // Both Code 93 kinds use the same zint symbology; the standard one differs only in
        // refusing characters outside its basic set here.
        if (kind == "Standard93" && !inSet(data, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"))
            throw base::ValueError("Code 93 cannot encode " + data);
        return zint(BARCODE_CODE93, data, 0);
    }
    if (kind == "Codabar") {
        std::string d = data;
        // Only the first character decides: "12345" becomes "A12345A", while "B123C" is passed on
        // as it stands, its stop letter being the caller's business.
        if (d.empty() || std::string_view("ABCDabcd").find(d.front()) == std::string_view::npos)
            d = "A" + d + "A";
        return zint(BARCODE_CODABAR, d, 0);
    }
    if (kind == "Code11")
        return zint(BARCODE_CODE11, data, 0);
    if (kind == "MSI")
        return zint(BARCODE_MSI_PLESSEY, data, 1);
    if (kind == "POSTNET")
        return zint(BARCODE_POSTNET, data, 0);
    if (kind == "USPS_4State")
        return zint(BARCODE_USPS_IMAIL, data, 0);
    throw base::ValueError("no barcode kind " + std::string(kind));
}

void BarPath::add(double x, double y, double width, double height)
{
    path_.rect(x, y, width, height);
    ++bars_;
}

void BarPath::fill(pdf::OptCanvas& canvas, double unitWidth, double unitHeight, double x,
                   double y) const
{
    // Returns before the canvas is touched, so an empty path leaves no trace in the page.
    if (bars_ == 0)
        return;
    canvas.saveState();
    canvas.transform(unitWidth, 0, 0, unitHeight, x, y);
    // The extra rectangle goes into a copy, since path_ belongs to a drawing that may be shared
    // and must stay as it was built.
    if (bars_ == 1) {
        // One bar alone would be a lone rectangle again: an empty second one keeps it a path.
        pdf::Path twice = path_;
        twice.rect(0, 0, 0, 0);
        canvas.drawPath(twice, false, true);
    } else {
        canvas.drawPath(path_, false, true);
    }
    canvas.restoreState();
}

BarcodeDrawing::BarcodeDrawing(LinearSymbol symbol, double width, double height, pdf::Rgb colour,
                               double dot)
    : symbol_(std::move(symbol)), height_(height), colour_(colour)
{
    // Tested on the member, as the parameter has been moved from, and before the division by the
    // module count.
    if (symbol_.modules <= 0)
        throw base::ValueError("a barcode drawing needs modules");
    module_ = width / symbol_.modules;
    const double dots = dot > 0 ? pdf::wholeDots(module_, dot) : 0;
    // Rounding to whole dots changes the total width too: 100 modules on 50 points are 0.5 each,
    // and at 4 dots of 0.12 they become 0.48, which makes the drawing 48 points wide. Callers that
    // align it must use width(), not the width they asked for.
    if (dots >= 1)
        module_ = dots * dot;
    width_ = dots >= 1 ? module_ * symbol_.modules : width;
    // The bars stay in modules and height fractions, so neither the module width nor the height
    // enters the path.
    for (const Bar& bar : symbol_.bars)
        bars_.add(bar.start, bar.bottom, bar.width, bar.top - bar.bottom);
}

void BarcodeDrawing::drawOn(pdf::OptCanvas& canvas, double x, double y) const
{
    // Set before fill saves the canvas state, so this colour stays in force after the drawing.
    canvas.setFillColorRGB(colour_.r, colour_.g, colour_.b);
    bars_.fill(canvas, module_, height_, x, y);
}

} // namespace dravo::label
