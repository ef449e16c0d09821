#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravo::image {

/// How a Raster stores its pixels.
enum class PixelMode {
    RGBA, ///< four bytes a pixel: red, green, blue, alpha
    L,    ///< one byte of grey a pixel, 0 black
    One,  ///< one bit a pixel, rows packed to whole bytes, highest bit first, a set bit white
};

/// A picture of one of the three modes, rows top to bottom. It owns its pixels; a new one is
/// all zero (black, and transparent in RGBA). Sizes are checked: at least 1 x 1, and at most
/// `kMaxBytes` of pixels, so that a size taken from a request fails as ValueError instead of
/// exhausting memory.
class Raster {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

    Raster() = default;
    /// Throws ValueError for a size below 1 or beyond `kMaxBytes`.
    Raster(int width, int height, PixelMode mode);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelMode mode() const { return mode_; }
    bool empty() const { return width_ == 0; }
    /// Bytes of one row: 4 x width, width, or width / 8 rounded up.
    std::size_t stride() const { return stride_; }

    std::uint8_t* row(int y) { return data() + stride_ * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return data() + stride_ * static_cast<std::size_t>(y); }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(pixels_.data()); }
    const std::uint8_t* data() const
    {
        return reinterpret_cast<const std::uint8_t*>(pixels_.data());
    }
    const std::string& bytes() const { return pixels_; }

    /// In mode One: whether the pixel is white.
    bool bit(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }

    /// The row length in bytes of a mode at a width.
    static std::size_t strideOf(int width, PixelMode mode);

private:
    int width_ = 0;
    int height_ = 0;
    PixelMode mode_ = PixelMode::L;
    std::size_t stride_ = 0;
    std::string pixels_;
};

} // namespace dravo::image
