#include "image/one_bit.h"

#include "base/error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dravo::image {

namespace {

void requireGrey(const Raster& grey)
{
    if (grey.mode() != PixelMode::L)
        throw base::ValueError("only a grey picture becomes one bit");
}

} // namespace

Raster ditherToOneBit(const Raster& grey)
{
    requireGrey(grey);
    const int w = grey.width();
    Raster out(w, grey.height(), PixelMode::One);
    // Errors for this row and the next, in sixteenths, with a guard pixel on each side.
    std::vector<int> here(static_cast<std::size_t>(w) + 2), next(static_cast<std::size_t>(w) + 2);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.row(y);
        std::uint8_t* bits = out.row(y);
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            // Rounded to the nearest sixteenth, and kept within the range of a pixel so that a
            // long run of one extreme does not store up error for its neighbours.
            int v = in[x] + (here[static_cast<std::size_t>(x) + 1] + 8) / 16;
            v = std::clamp(v, 0, 255);
            const int shown = v > 128 ? 255 : 0;
            if (shown)
                bits[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            const int error = v - shown;
            here[static_cast<std::size_t>(x) + 2] += error * 7;
            next[static_cast<std::size_t>(x)] += error * 3;
            next[static_cast<std::size_t>(x) + 1] += error * 5;
            next[static_cast<std::size_t>(x) + 2] += error;
        }
        std::swap(here, next);
    }
    return out;
}

Raster thresholdToOneBit(const Raster& grey, int level)
{
    requireGrey(grey);
    Raster out(grey.width(), grey.height(), PixelMode::One);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.row(y);
        std::uint8_t* bits = out.row(y);
        for (int x = 0; x < grey.width(); ++x)
            if (in[x] > level)
                bits[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    return out;
}

void invert(Raster& picture)
{
    if (picture.mode() == PixelMode::One)
        throw base::ValueError("a one-bit picture is inverted before it is made");
    const bool alpha = picture.mode() == PixelMode::RGBA;
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        for (std::size_t i = 0; i < picture.stride(); ++i)
            if (!alpha || i % 4 != 3)
                p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
}

Raster toGrey(const Raster& picture)
{
    if (picture.mode() == PixelMode::L)
        return picture;
    if (picture.mode() != PixelMode::RGBA)
        throw base::ValueError("only a colour picture becomes grey");
    Raster out(picture.width(), picture.height(), PixelMode::L);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < picture.width(); ++x, in += 4)
            o[x] =
                static_cast<std::uint8_t>((in[0] * 299 + in[1] * 587 + in[2] * 114 + 500) / 1000);
    }
    return out;
}

Raster fromBgra(const std::uint8_t* pixels, int width, int height, std::size_t stride)
{
    Raster out(width, height, PixelMode::RGBA);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = pixels + stride * static_cast<std::size_t>(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < width; ++x, in += 4, o += 4) {
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
            o[3] = in[3];
        }
    }
    return out;
}

Raster fromGrey(const std::uint8_t* pixels, int width, int height, std::size_t stride)
{
    Raster out(width, height, PixelMode::L);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.row(y), pixels + stride * static_cast<std::size_t>(y),
                    static_cast<std::size_t>(width));
    return out;
}

} // namespace dravo::image
