#pragma once

#include "image/raster.h"

namespace dravo::image {

/// Grey (mode L) to one bit by Floyd-Steinberg error diffusion: a pixel is white when its value
/// with the error carried to it is above 128, and the difference spreads 7/16 to the right and
/// 3/16, 5/16, 1/16 to the row below. Smooth edges become dither patterns, not a hard cut.
Raster ditherToOneBit(const Raster& grey);

/// Grey (mode L) to one bit by a plain cut: a value above `level` is white, the rest black.
Raster thresholdToOneBit(const Raster& grey, int level = 128);

/// Every sample v of a picture of byte mode becomes 255 - v; alpha stays as it is. Throws
/// ValueError for One.
void invert(Raster& picture);

/// The grey (L) of a picture of byte mode, as `convert` makes it: colour by the luma weights
/// 299, 587, 114 per thousand, alpha dropped; an L picture comes back as it is. Throws
/// ValueError for One.
Raster toGrey(const Raster& picture);

/// Rows of blue, green, red, alpha bytes, as a rasteriser draws them into an RGBA picture's
/// memory, put into the picture's own order. Throws ValueError for any other mode.
void bgraToRgba(Raster& picture);

/// An L picture from rows of grey bytes `stride` apart; bytes past `width` are ignored.
Raster fromGrey(const std::uint8_t* pixels, int width, int height, std::size_t stride);

} // namespace dravo::image
