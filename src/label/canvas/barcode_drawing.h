#pragma once

#include "pdf/opt_canvas.h"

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

/// A linear symbol stretched to exactly `width` points, bars `height` points high, filled in
/// one colour. It is only read once made, and may be shared.
class BarcodeDrawing {
public:
    BarcodeDrawing(LinearSymbol symbol, double width, double height, pdf::Rgb colour);

    double width() const { return width_; }
    double height() const { return height_; }
    const LinearSymbol& symbol() const { return symbol_; }
    /// Fills the bars with the lower-left corner of the drawing at (x, y).
    void drawOn(pdf::OptCanvas& canvas, double x, double y) const;

private:
    LinearSymbol symbol_;
    double width_, height_;
    pdf::Rgb colour_;
};

} // namespace dravo::label
