#pragma once

#include "image/pixel_values.h"
#include "image/raster.h"

#include <string_view>

namespace dravo::image {

/// Whether `data` starts with a GIF signature.
bool isGif(std::string_view data);

/// Decodes the first frame of a GIF onto its logical screen: RGBA when the frame has a
/// transparent colour (which becomes alpha 0, as does the screen outside the frame), RGB
/// otherwise (the screen outside the frame in the background colour). Interlaced frames are
/// put in row order. The later frames are read through as well, so that a damaged file fails;
/// all frames together may hold at most 2^28 pixels. Throws ValueError for data that is no
/// readable GIF.
Raster readGif(std::string_view data);

/// Decodes the first frame of a GIF in its own mode (PixelValues): the colour index of every
/// pixel of the logical screen, the screen outside the frame at the transparent index, or else
/// at the background index. Throws ValueError as `readGif` does.
PixelValues readGifValues(std::string_view data);

} // namespace dravo::image
