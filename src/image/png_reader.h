#pragma once

#include "image/pixel_values.h"
#include "image/raster.h"

#include <string_view>

namespace dravo::image {

/// Whether `data` starts with the PNG signature.
bool isPng(std::string_view data);

/// Decodes a PNG of any colour type and depth into the byte mode that holds what the file
/// has: L or LA for grey, RGB or RGBA for colour and palettes. A transparency chunk counts as
/// alpha; 16-bit samples are cut to 8 and pictures of fewer bits are widened (a one-bit file
/// becomes L of 0 and 255). Throws ValueError for data that is no readable PNG.
Raster readPng(std::string_view data);

/// Decodes a PNG in its own mode (PixelValues): palette indices, grey of 1, 2 or 4 bits widened
/// to 0 to 255, 8 and 16 bits as stored. A transparency chunk is left aside; grey with alpha
/// and colour give their channel count only. Throws ValueError for data that is no readable
/// PNG.
PixelValues readPngValues(std::string_view data);

} // namespace dravo::image
