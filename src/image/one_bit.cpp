#include "image/one_bit.h"

#include "base/error.h"
#include "image/convert.h"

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

// Whether eight pixels are all paper (255) or all ink (0) and the error that reaches each is
// too small to change it: then each shows as it is, and the clamp to the range of a pixel
// leaves no error to pass on. `first` is the error that reaches the first pixel (its share from
// the row above and from its left neighbour).
bool flatRun(const std::uint8_t* pixels, const int* above, int first)
{
    std::uint64_t eight;
    std::memcpy(&eight, pixels, sizeof eight);
    int low = first, high = first;
    for (int i = 1; i < 8; ++i) {
        low = std::min(low, above[i]);
        high = std::max(high, above[i]);
    }
    if (eight == ~std::uint64_t{0})
        return low >= -8; // rounds to no change below 255, and above it is clamped
    return eight == 0 && high <= 7;
}

// One pixel: returns its bit and passes its error on, 7/16 to the right (`right`) and 3/16,
// 5/16, 1/16 below (`below[0]` is final; `forLeft`, `forMe` gather the rest). Everything is in
// sixteenths with the half for rounding: the carried error is rounded to whole levels, and the
// result kept within the range of a pixel, so that a long run of one extreme stores up no error
// for its neighbours. Inlined so that the carried values stay in registers.
[[gnu::always_inline]] inline unsigned diffuse(int pixel, int above, int* below, int& right,
                                               int& forLeft, int& forMe)
{
    const int t = pixel * 16 + 8 + above + right;
    int v = t >> 4;
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    const unsigned white = v > 128;
    const int error = v - static_cast<int>(-white & 255u);
    right = 7 * error;
    below[0] = forLeft + 3 * error;
    forLeft = forMe + 5 * error;
    forMe = error;
    return white;
}

} // namespace

namespace {

// The error rows of a dither, each from index -1 to the width.
struct ErrorRows {
    explicit ErrorRows(int w) : a(static_cast<std::size_t>(w) + 2), b(a.size()), c(a.size()) {}
    std::vector<int> a, b, c;
};

// One row alone, eight pixels at a time where paper or ink shows as it is. `next` is written
// whole.
void ditherRow(const std::uint8_t* in, const int* here, int* next, std::uint8_t* bits, int w)
{
    int right = 0;              // 7/16 of the left neighbour's error
    int forLeft = 0, forMe = 0; // what the row below has gathered so far at x - 1 and x
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        if (flatRun(in + x, here + x, here[x] + right)) {
            // Eight pixels that show as they are: a whole byte, and no error of their own.
            // Most of a label is such paper or ink.
            bits[x >> 3] = in[x] ? 0xFF : 0x00;
            next[x - 1] = forLeft;
            next[x] = forMe;
            std::fill(next + x + 1, next + x + 7, 0);
            forLeft = forMe = right = 0;
            continue;
        }
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i)
            byte = (byte << 1) |
                   diffuse(in[x + i], here[x + i], next + x + i - 1, right, forLeft, forMe);
        bits[x >> 3] = static_cast<std::uint8_t>(byte);
    }
    if (x < w) {
        unsigned byte = 0;
        for (int i = x; i < w; ++i)
            byte = (byte << 1) | diffuse(in[i], here[i], next + i - 1, right, forLeft, forMe);
        bits[x >> 3] = static_cast<std::uint8_t>(byte << (8 - (w - x)));
    }
    next[w - 1] = forLeft;
}

void setBit(std::uint8_t* bits, int x, unsigned white)
{
    bits[x >> 3] |= static_cast<std::uint8_t>(white << (7 - (x & 7)));
}

// Two rows at once, the lower two pixels behind: the error it reads from the upper row is final
// by then, and the two chains of carried errors run side by side in the processor. The result
// is the same as row by row. Needs a width of 2 or more; `bits` start cleared.
void ditherRowPair(const std::uint8_t* in0, const std::uint8_t* in1, const int* e0, int* e1,
                   int* e2, std::uint8_t* bits0, std::uint8_t* bits1, int w)
{
    int rightA = 0, leftA = 0, meA = 0;
    int rightB = 0, leftB = 0, meB = 0;
    for (int x = 0; x < 2; ++x)
        setBit(bits0, x, diffuse(in0[x], e0[x], e1 + x - 1, rightA, leftA, meA));
    for (int x = 2; x < w; ++x) {
        setBit(bits0, x, diffuse(in0[x], e0[x], e1 + x - 1, rightA, leftA, meA));
        const int xb = x - 2;
        setBit(bits1, xb, diffuse(in1[xb], e1[xb], e2 + xb - 1, rightB, leftB, meB));
    }
    e1[w - 1] = leftA;
    for (int xb = w - 2; xb < w; ++xb)
        setBit(bits1, xb, diffuse(in1[xb], e1[xb], e2 + xb - 1, rightB, leftB, meB));
    e2[w - 1] = leftB;
}

} // namespace

Raster ditherToOneBit(const Raster& grey)
{
    requireGrey(grey);
    const int w = grey.width();
    const int h = grey.height();
    Raster out(w, h, PixelMode::One);
    // Every entry of an error row is written before it is read, so only the first starts
    // cleared.
    ErrorRows rows(w);
    int* here = rows.a.data() + 1;
    int* below = rows.b.data() + 1;
    int* further = rows.c.data() + 1;
    int y = 0;
    if (w >= 2) {
        for (; y + 1 < h; y += 2) {
            ditherRowPair(grey.row(y), grey.row(y + 1), here, below, further, out.row(y),
                          out.row(y + 1), w);
            std::swap(here, further);
        }
    }
    for (; y < h; ++y) {
        ditherRow(grey.row(y), here, below, out.row(y), w);
        std::swap(here, below);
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
    const std::size_t n = static_cast<std::size_t>(picture.channels());
    const bool alpha = picture.hasAlpha();
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        for (std::size_t i = 0; i < picture.stride(); ++i)
            if (!alpha || i % n != n - 1)
                p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
}

Raster toGrey(const Raster& picture)
{
    if (picture.mode() == PixelMode::One)
        throw base::ValueError("only a colour picture becomes grey");
    return convert(picture, PixelMode::L);
}

void bgraToRgba(Raster& picture)
{
    if (picture.mode() != PixelMode::RGBA)
        throw base::ValueError("only an RGBA picture holds blue, green, red and alpha");
    std::uint8_t* p = picture.data();
    std::uint8_t* const end = p + picture.bytes().size();
    for (; p != end; p += 4)
        std::swap(p[0], p[2]);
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
