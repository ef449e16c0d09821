#pragma once

#include "image/raster.h"

#include <string>

namespace dravo::image {

/// The picture as a PNG file in memory: RGBA as 8-bit colour with alpha, L as 8-bit grey, One
/// as grey of bit depth 1 (what printers download). Default compression and filters.
std::string writePng(const Raster& picture);

} // namespace dravo::image
