/*
 * Puts a picture on a palette in up to two attempts over one RGB copy. ownPalette numbers the
 * colours in the order it meets them and gives up at the 257th; cubePalette then starts over with
 * 216 fixed colours and diffuses the error. Both fill the same PalettePicture, so the second has
 * to replace the colours and indices that the first left behind.
 */
#include "image/palette.h"

#include "base/error.h"
#include "image/convert.h"

#include <algorithm>
#include <unordered_map>

namespace dravo::image {

namespace {

constexpr std::size_t kMaxColours = 256;
constexpr int kCubeSteps = 6; // 0, 51, 102, ... 255 a channel

std::uint32_t key(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The picture's own colours, or nothing when there are more than a palette holds.
bool ownPalette(const Raster& rgb, PalettePicture& out)
{
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    for (int y = 0; y < rgb.height(); ++y) {
        const std::uint8_t* p = rgb.row(y);
        std::uint8_t* o = out.indices.row(y);
        for (int x = 0; x < rgb.width(); ++x, p += 3) {
            // The new number is the count of colours so far, which is the position push_back fills
            // below. For a 257th colour it wraps to 0, but the function returns before any pixel
            // gets it.
            auto [at, added] = index.try_emplace(key(p), static_cast<std::uint8_t>(index.size()));
            if (added) {
                if (out.colours.size() == kMaxColours)
                    return false;
                out.colours.push_back({p[0], p[1], p[2]});
            }
            o[x] = at->second;
        }
    }
    return true;
}

// The nearest cube step of a channel value carrying its error.
int step(int v)
{
    // Adding 127 rounds to the nearest step: 127 gives 762 / 255 = 2 (level 102), 128 gives 767 /
    // 255 = 3 (level 153).
    return std::clamp((v * (kCubeSteps - 1) + 127) / 255, 0, kCubeSteps - 1);
}

void cubePalette(const Raster& rgb, PalettePicture& out)
{
    out.colours.clear();
    for (int r = 0; r < kCubeSteps; ++r)
        for (int g = 0; g < kCubeSteps; ++g)
            for (int b = 0; b < kCubeSteps; ++b)
                out.colours.push_back({static_cast<std::uint8_t>(r * 51),
                                       static_cast<std::uint8_t>(g * 51),
                                       static_cast<std::uint8_t>(b * 51)});
    const int w = rgb.width();
    // The error carried to this row and the next, three channels a pixel, one pixel of margin.
    std::vector<int> here(static_cast<std::size_t>(w + 2) * 3), below(here.size());
    for (int y = 0; y < rgb.height(); ++y) {
        const std::uint8_t* p = rgb.row(y);
        std::uint8_t* o = out.indices.row(y);
        std::fill(below.begin(), below.end(), 0);
        for (int x = 0; x < w; ++x) {
            int cube = 0;
            for (int c = 0; c < 3; ++c) {
                // Pixel x sits in slot x + 1, so the writes one pixel to either side stay inside
                // the row at both edges.
                const std::size_t at = static_cast<std::size_t>(x + 1) * 3 + c;
                const int v = std::clamp(p[3 * x + c] + here[at] / 16, 0, 255);
                const int s = step(v);
                const int error = v - s * 51;
                // Errors are stored in sixteenths and divided when read: 128 shown as 153 leaves
                // -25, so -175 goes right and lowers the next pixel by 10.
                here[at + 3] += error * 7;
                below[at - 3] += error * 3;
                below[at] += error * 5;
                below[at + 3] += error;
                // Base-six digits, red first, match the order in which the palette was pushed:
                // steps 3, 0, 5 give 113.
                cube = cube * kCubeSteps + s;
            }
            o[x] = static_cast<std::uint8_t>(cube);
        }
        std::swap(here, below);
    }
}

} // namespace

PalettePicture toPalette(const Raster& picture)
{
    if (picture.mode() == PixelMode::One)
        throw base::ValueError("a one-bit picture is put on a palette as grey first");
    const Raster rgb = convert(picture, PixelMode::RGB);
    PalettePicture out{Raster(rgb.width(), rgb.height(), PixelMode::L), {}};
    if (!ownPalette(rgb, out))
        cubePalette(rgb, out);
    return out;
}

} // namespace dravo::image
