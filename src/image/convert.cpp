/*
 * Turns a picture of a byte mode or of one bit into another byte mode, pixel by pixel. readPixel
 * lifts a stored pixel to full RGBA, and convert writes from it just the channels that the target
 * has, so no pair of modes needs code of its own. The source is only read; the result is a new
 * picture.
 */
#include "image/convert.h"

#include "base/error.h"

namespace dravo::image {

namespace {

std::uint8_t luma(unsigned r, unsigned g, unsigned b)
{
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255; pure red gives
    // (76245 + 500) / 1000 = 76.
    return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// A pixel in full: what every mode can be read as and written from.
struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel readPixel(const Raster& picture, const std::uint8_t* row, int x)
{
    if (picture.mode() == PixelMode::One) {
        // Eight pixels share a byte, the leftmost in the highest bit: x = 10 is bit 5 of row[1].
        const std::uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        return {v, v, v, 255};
    }
    const int n = picture.channels();
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * n;
    // Alpha is the last channel, in grey as in colour modes.
    const std::uint8_t a = picture.hasAlpha() ? p[n - 1] : 255;
    if (hasColour(picture.mode()))
        return {p[0], p[1], p[2], a};
    return {p[0], p[0], p[0], a};
}

} // namespace

Raster convert(const Raster& picture, PixelMode mode)
{
    if (picture.empty())
        throw base::ValueError("an empty picture has no mode to convert");
    if (mode == PixelMode::One)
        throw base::ValueError("a picture becomes one bit by a dither or a threshold");
    if (picture.mode() == mode)
        return picture;
    Raster out(picture.width(), picture.height(), mode);
    const int n = out.channels();
    const bool colour = hasColour(mode);
    const bool grey = !hasColour(picture.mode());
    const bool alpha = out.hasAlpha();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < picture.width(); ++x, o += n) {
            const Pixel p = readPixel(picture, in, x);
            if (colour) {
                o[0] = p.r;
                o[1] = p.g;
                o[2] = p.b;
            } else {
                o[0] = grey ? p.r : luma(p.r, p.g, p.b);
            }
            if (alpha)
                o[n - 1] = p.a;
        }
    }
    return out;
}

} // namespace dravo::image
