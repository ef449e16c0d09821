/*
 * Works out row lengths and builds pictures, refusing a bad size before pixel memory is allocated.
 */
#include "image/raster.h"

#include "base/error.h"
#include "base/format.h"

namespace dravo::image {

std::size_t Raster::strideOf(int width, PixelMode mode)
{
    const auto w = static_cast<std::size_t>(width);
    // Nine one-bit pixels take (9 + 7) / 8 = 2 bytes.
    if (mode == PixelMode::One)
        return (w + 7) / 8;
    return static_cast<std::size_t>(channelsOf(mode)) * w;
}

Raster::Raster(int width, int height, PixelMode mode, std::uint8_t fill) : mode_(mode)
{
    if (width < 1 || height < 1)
        throw base::ValueError(base::format("no picture of {} x {} pixels", width, height));
    const std::size_t stride = strideOf(width, mode);
    // With a 64-bit size_t this product cannot wrap: two int sides at four bytes a pixel stay
    // below 2^64.
    if (stride * static_cast<std::size_t>(height) > kMaxBytes)
        throw base::ValueError(
            base::format("a picture of {} x {} pixels is too large", width, height));
    width_ = width;
    height_ = height;
    stride_ = stride;
    pixels_.assign(stride * static_cast<std::size_t>(height), static_cast<char>(fill));
}

} // namespace dravo::image
