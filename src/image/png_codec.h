#pragma once

#include "image/bitmap.h"

#include <string>
#include <string_view>

namespace dravo::image {

/// Whether `data` starts with the PNG signature.
bool isPng(std::string_view data);

/// Decodes a PNG of any colour type and depth into 8 bits per channel: palettes become RGB or
/// RGBA, transparency chunks an alpha channel, 16-bit samples are cut to 8. Throws ValueError
/// for data that is no readable PNG.
Bitmap decodePng(std::string_view data);

/// Encodes a bitmap as PNG.
std::string encodePng(const Bitmap& bitmap);

} // namespace dravo::image
