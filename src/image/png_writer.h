#pragma once

#include "image/palette.h"
#include "image/raster.h"

#include <string>

namespace dravo::image {

/// The picture as a PNG file in memory: each byte mode as the PNG colour type of the same
/// channels at 8 bits (RGBA, RGB, grey with alpha, grey), One as grey of bit depth 1 (what
/// printers download). Default filters; default compression, but the fastest level for One,
/// whose rows of long runs gain little from more.
std::string writePng(const Raster& picture);
/// A palette picture as a PNG of colour type palette at 8 bits.
std::string writePng(const PalettePicture& picture);

} // namespace dravo::image
