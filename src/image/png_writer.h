#pragma once

#include "image/palette.h"
#include "image/raster.h"

#include <string>

namespace dravo::image {

/// How hard the PNG writer works for a smaller file.
enum class PngEffort {
    /// libpng's choice of filter for each row, and zlib's default level: for what is kept.
    Small,
    /// No filter and the fastest level: for a picture that someone waits for and that is
    /// shown once. On labels (flat areas, sharp edges) the file is a few per cent larger and
    /// made several times faster.
    Fast,
};

/// The picture as a PNG file in memory: each byte mode as the PNG colour type of the same
/// channels at 8 bits (RGBA, RGB, grey with alpha, grey), One as grey of bit depth 1 (what
/// printers download). One is always written with default filters at the fastest level, as its
/// rows of long runs gain little from more.
std::string writePng(const Raster& picture, PngEffort effort = PngEffort::Small);
/// A palette picture as a PNG of colour type palette at 8 bits.
std::string writePng(const PalettePicture& picture);

} // namespace dravo::image
