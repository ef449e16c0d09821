#pragma once

#include "image/raster.h"

#include <string>
#include <vector>

namespace dravo::testing {

/// Image files written by the formats' own libraries, for tests of the readers.

/// A JPEG of an RGB or L picture at quality 95, progressive when asked.
std::string jpegOf(const image::Raster& picture, bool progressive = false);
/// A CMYK JPEG with the Adobe marker, every pixel of the given ink (0 none, 255 full), stored
/// inverted as Adobe's files store it.
std::string cmykJpeg(int width, int height, int c, int m, int y, int k);

/// A PNG through libpng's full interface: `samples` a row at a time, `depth` bits a sample,
/// one of libpng's colour types, Adam7-interlaced when asked; a palette type takes `palette`
/// (RGB triples).
std::string pngOf(int width, int height, int colourType, int depth, bool interlaced,
                  const std::vector<std::vector<unsigned>>& samples,
                  const std::vector<unsigned char>& palette = {});

/// A GIF of the given frames, each of palette indices a row at a time, on a screen of the
/// first frame's size, with a palette of `colours` (RGB triples). The first frame may be
/// interlaced and may have a transparent index (-1: none).
struct GifFrame {
    int width = 0, height = 0;
    std::vector<std::vector<int>> rows;
    bool interlaced = false;
    int transparent = -1;
};
std::string gifOf(const std::vector<unsigned char>& colours, const std::vector<GifFrame>& frames);

} // namespace dravo::testing
