#pragma once

#include "image/raster.h"
#include "pdf/opt_canvas.h"

#include <string>
#include <string_view>

namespace dravo::label {

/// The foreground of a symbol image: each component times 255, truncated.
struct Rgb8 {
    int r = 0, g = 0, b = 0;
};
Rgb8 foreground(const pdf::Rgb& colour);

/// The QR Code of `text` (UTF-8 bytes) at one pixel a module with a quiet zone of 4 modules, as
/// a stencil, one bit a pixel: dark modules black, the rest white. The page scales it to its
/// size, so that the picture stays a few hundred bytes however large it is drawn. Texts of up to 5
/// characters are padded with blanks to 6. `barLevel` "L", "Q" and "H" choose those levels,
/// anything else M. Throws ValueError for a text too long for the largest symbol.
image::Raster qrStencil(std::string_view text, std::string_view barLevel);

/// The square Data Matrix of `text` at one pixel a module with a quiet zone of 2 modules, in RGB:
/// dark modules in `colour` on white. A text that begins with "ç" is a GS1 element string:
/// each "ç" in it is FNC1. Throws ValueError for a text the largest symbol cannot hold.
image::Raster dataMatrixImage(std::string_view text, const pdf::Rgb& colour);

} // namespace dravo::label
