#pragma once

#include "image/raster.h"

#include <string_view>

namespace dravo::image {

/// Decodes a JPEG file, baseline or progressive, of one, three or four components: grey gives
/// mode L, YCbCr and RGB give RGB, and CMYK or YCCK are converted to RGB (inverted first when an
/// Adobe marker says the file stores them so). Throws ValueError for data that is no readable
/// JPEG, a file that ends before its last scan included; the decoder never ends the process.
Raster readJpeg(std::string_view data);

} // namespace dravo::image
