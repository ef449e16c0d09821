#pragma once

#include "pdf/opt_canvas.h"
#include "pdf/path.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::label {

/// One bar of a linear symbol: its first module, its width in modules, and its vertical
/// extent as fractions of the bar height (0 the bottom, 1 the top).
struct Bar {
    int start = 0;
    int width = 0;
    double bottom = 0;
    double top = 1;
    bool operator==(const Bar&) const = default;
};

/// A linear symbol as modules: what a drawing stretches to its width.
struct LinearSymbol {
    int modules = 0;
    std::vector<Bar> bars;
};

/// The options a barcode kind may take from the design.
struct BarcodeOptions {
    /// Code 39: 0 leaves out the modulo-43 check character.
    std::optional<int> checksum;
    /// Accepted for every kind; the drawing's width alone sets the module width.
    std::optional<double> barWidth;
    /// QR Code error correction: "L", "M", "Q" or "H".
    std::optional<std::string> barLevel;
    bool operator==(const BarcodeOptions&) const = default;
};

/// The symbol of `value` in the kind `kind`: "Code128" ("ñ" is FNC1), "I2of5", "Standard39",
/// "Extended39", "Standard93", "Extended93", "Codabar", "Code11", "MSI", "POSTNET" or
/// "USPS_4State". Throws ValueError for a kind that is none of these and for data the kind
/// cannot encode.
LinearSymbol encodeLinear(std::string_view kind, std::string_view value,
                          const BarcodeOptions& options);

/// Refuses data longer than any symbol of the kind `type` (a barcode type of the engine, such as
/// "Code128", "QR" or "GS1DatabarExpanded") can hold, before any work is spent on it: a
/// ValueError that names the kind's maximum. The maxima are counted in bytes of the data as the
/// design gives it, application identifiers in brackets included, and are those of the
/// symbology's largest symbol; a kind of fixed length (EAN) is cut to it by its command.
void checkBarcodeLength(std::string_view type, std::string_view text);

/// The bars of a symbol, filled together as one path. A rasteriser fills a lone rectangle
/// over every dot it touches, which widens each bar by a dot whenever its edges, written as
/// decimals, miss the dot grid by a hair; a path of several bars is filled by coverage, so bars
/// of whole dots on that grid come out exactly as wide as they are meant.
///
/// Bars are added in units of the symbol's own (modules across, fractions of the bar height
/// up), which the page scales in one matrix: most of their numbers are then short whole ones.
class BarPath {
public:
    void add(double x, double y, double width, double height);
    /// Fills what was added in the canvas's fill colour, one unit across `unitWidth` points
    /// and one up `unitHeight`, with the origin at (x, y); nothing when nothing was added.
    void fill(pdf::OptCanvas& canvas, double unitWidth, double unitHeight, double x,
              double y) const;

private:
    pdf::Path path_;
    int bars_ = 0;
};

/// A linear symbol as wide as `width` points allows with modules of whole printer dots of
/// `dot` points, bars `height` points high, filled in one colour. Modules narrower than one dot
/// (or `dot` 0) stretch the symbol to exactly `width`: a printer could not keep bars and spaces
/// apart at all otherwise. It is only read once made, and may be shared.
class BarcodeDrawing {
public:
    BarcodeDrawing(LinearSymbol symbol, double width, double height, pdf::Rgb colour,
                   double dot = 0);

    double width() const { return width_; }
    double height() const { return height_; }
    const LinearSymbol& symbol() const { return symbol_; }
    /// Fills the bars with the lower-left corner of the drawing at (x, y).
    void drawOn(pdf::OptCanvas& canvas, double x, double y) const;

private:
    LinearSymbol symbol_;
    double module_, width_, height_;
    pdf::Rgb colour_;
    /// The bars in modules and fractions of the height, made once for every drawing.
    BarPath bars_;
};

} // namespace dravo::label
