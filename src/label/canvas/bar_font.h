#pragma once

#include "pdf/opt_canvas.h"

#include <string>
#include <string_view>

namespace dravo::label {

/// The built-in bar fonts, which exist as metrics only: "Code EAN13" (bars with the digits
/// under them), "Code EAN13 No HR" (bars alone) and "testbar DFKaiShu compatible" (GS1
/// DataBar). Their text is drawn as filled rectangles, adjacent dark modules merged, so that a
/// module is exactly as wide as the size makes it. Glyphs rise from the descent (−0.2 of the
/// size) to the ascent (1.0), one leading.
class BarFont {
public:
    /// The bar font of that name, or null.
    static const BarFont* find(std::string_view name);

    /// The width of one module at `size`: size / 40.96 for the EAN fonts, size / 8 for
    /// DataBar.
    double moduleWidth(double size) const { return size / modulesPerSize_; }
    /// The modules of `text`. Throws ValueError for a character the font does not have.
    std::string modules(std::string_view text) const;
    double stringWidth(std::string_view text, double size) const;
    static constexpr double ascent = 1.0;
    static constexpr double descent = -0.2;

    /// Draws `text` with its baseline at (x, y) in the canvas's fill colour. `yScale` is the
    /// vertical scaling in force, which the digits of "Code EAN13" are kept out of.
    void draw(pdf::OptCanvas& canvas, double x, double y, std::string_view text, double size,
              double yScale) const;

private:
    BarFont(bool ean, bool digits, double modulesPerSize)
        : ean_(ean), digits_(digits), modulesPerSize_(modulesPerSize)
    {
    }
    bool ean_;
    bool digits_;
    double modulesPerSize_;
};

} // namespace dravo::label
