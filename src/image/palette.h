#pragma once

#include "image/raster.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dravo::image {

/// A picture of palette indices: `indices` is of mode L, each byte naming an entry of
/// `colours` (at most 256 red, green, blue triples).
struct PalettePicture {
    Raster indices;
    std::vector<std::array<std::uint8_t, 3>> colours;
};

/// A picture of byte mode on a palette, alpha dropped: its own colours when it has at most
/// 256 of them, the usual case for labels, so that nothing changes; otherwise the 216 colours
/// of the 6 x 6 x 6 cube with Floyd-Steinberg error diffusion. Throws ValueError for One and
/// for an empty picture.
PalettePicture toPalette(const Raster& picture);

} // namespace dravo::image
