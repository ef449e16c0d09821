#pragma once

#include <cstdint>
#include <string>

namespace dravo::image {

/// An 8-bit raster, rows top to bottom, channels interleaved: 1 grey, 2 grey and alpha,
/// 3 RGB, 4 RGBA.
struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string pixels;

    Bitmap() = default;
    Bitmap(int w, int h, int c);

    bool hasAlpha() const { return channels == 2 || channels == 4; }
    std::uint8_t* row(int y)
    {
        return reinterpret_cast<std::uint8_t*>(pixels.data()) + rowBytes() * y;
    }
    const std::uint8_t* row(int y) const
    {
        return reinterpret_cast<const std::uint8_t*>(pixels.data()) + rowBytes() * y;
    }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * channels; }
};

} // namespace dravo::image
