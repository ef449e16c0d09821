#pragma once

#include "image/raster.h"

#include <string_view>

namespace dravo::image {

/// Decodes a PNG of any colour type and depth: grey without alpha becomes L, everything else
/// RGBA with 8 bits a channel. Throws ValueError for data that is no readable PNG.
Raster readPng(std::string_view data);

} // namespace dravo::image
