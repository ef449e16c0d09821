#pragma once

#include "image/pixel_values.h"
#include "image/raster.h"

#include <string_view>

namespace dravo::image {

/// Whether `data` starts like a Windows bitmap ("BM").
bool isBmp(std::string_view data);
/// Whether `data` starts like an icon directory.
bool isIco(std::string_view data);

/// Decodes a Windows bitmap of 1, 4, 8, 16, 24 or 32 bits a pixel, uncompressed, run-length
/// coded (4 and 8 bits) or with bit-field masks: RGBA when the masks carry alpha, RGB otherwise.
/// Throws ValueError for data that is no readable bitmap.
Raster readBmp(std::string_view data);

/// Decodes a Windows bitmap in its own mode (PixelValues): a bitmap of 1, 4 or 8 bits gives
/// its colour indices, except that one of one bit whose colours are black and white gives 0
/// and 255; deeper bitmaps give their channel count only. Throws ValueError as `readBmp` does.
PixelValues readBmpValues(std::string_view data);

/// Decodes the largest picture of an icon (by area, then depth), which is a PNG or a bitmap
/// with its transparency mask: RGBA, or what the PNG holds. Throws ValueError for data that is
/// no readable icon.
Raster readIco(std::string_view data);

} // namespace dravo::image
