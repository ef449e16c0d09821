#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravo::image {

/// How a Raster stores its pixels. Every mode but One has one byte a channel, colour before
/// alpha, and alpha as coverage (0 transparent, 255 opaque) that is not multiplied into the
/// colour.
enum class PixelMode {
    RGBA, ///< four bytes a pixel: red, green, blue, alpha
    RGB,  ///< three bytes a pixel: red, green, blue
    LA,   ///< two bytes a pixel: grey, alpha
    L,    ///< one byte of grey a pixel, 0 black
    One,  ///< one bit a pixel, rows packed to whole bytes, highest bit first, a set bit white
};

/// Bytes a pixel of a mode: 4, 3, 2 or 1, and 0 for One, whose pixels are bits.
constexpr int channelsOf(PixelMode mode)
{
    switch (mode) {
    case PixelMode::RGBA:
        return 4;
    case PixelMode::RGB:
        return 3;
    case PixelMode::LA:
        return 2;
    case PixelMode::L:
        return 1;
    case PixelMode::One:
        return 0;
    }
    return 1;
}

/// Whether a mode carries alpha: RGBA and LA.
constexpr bool hasAlpha(PixelMode mode)
{
    return mode == PixelMode::RGBA || mode == PixelMode::LA;
}

/// Whether a mode carries colour: RGBA and RGB.
constexpr bool hasColour(PixelMode mode)
{
    return mode == PixelMode::RGBA || mode == PixelMode::RGB;
}

/// A picture of one of the modes, rows top to bottom with no padding between them. It owns its
/// pixels; a new one is all zero (black, and transparent where there is alpha) unless made with
/// another fill. Sizes are checked: at least 1 x 1, and at most `kMaxBytes` of pixels, so that
/// a size taken from a request or a file fails as ValueError instead of exhausting memory.
///
/// A decoder makes one of the size and mode of its file and fills it row by row through `row`;
/// everything that reads pictures (the PDF writer, resampling, dithering, the PNG writer) takes
/// a Raster and says which modes it accepts.
class Raster {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

    /// The empty picture, 0 x 0, which only a moved-from or default value is.
    Raster() = default;
    /// Every byte `fill` (0: black and transparent; 255: white and opaque). Throws ValueError
    /// for a size below 1 or beyond `kMaxBytes`.
    Raster(int width, int height, PixelMode mode, std::uint8_t fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelMode mode() const { return mode_; }
    /// Bytes a pixel: see `channelsOf`.
    int channels() const { return channelsOf(mode_); }
    bool hasAlpha() const { return image::hasAlpha(mode_); }
    bool empty() const { return width_ == 0; }
    /// Bytes of one row: channels x width, or width / 8 rounded up for One.
    std::size_t stride() const { return stride_; }

    std::uint8_t* row(int y) { return data() + stride_ * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return data() + stride_ * static_cast<std::size_t>(y); }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(pixels_.data()); }
    const std::uint8_t* data() const
    {
        return reinterpret_cast<const std::uint8_t*>(pixels_.data());
    }
    /// All rows, `stride() x height()` bytes.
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
