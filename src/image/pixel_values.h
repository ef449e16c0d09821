#pragma once

#include "image/raster.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace dravo::image {

/// A picture as the numbers that it stores a pixel, not as colours: the grey level of a grey
/// picture (one bit counting as 0 and 255, 16-bit samples kept whole), or the colour index of a
/// palette picture, whatever colour the index stands for. Coders that compare pixel numbers
/// (the run-length coder) read this; a picture of several numbers a pixel (colour, or grey
/// with alpha) keeps only its size and channel count, as no such coder can use it.
struct PixelValues {
    int width = 0;
    int height = 0;
    /// Numbers a pixel: 1 for grey and palette pictures, 2 to 4 for the others.
    int channels = 1;
    /// width x height numbers in reading order, top row first, when `channels` is 1.
    std::vector<std::uint16_t> values;
};

/// The numbers of a picture in memory: L as it is, One as 0 and 255; byte modes of several
/// channels keep their size and channel count only.
PixelValues pixelValues(const Raster& picture);

/// Opens a PNG, GIF, BMP or JPEG file in its own mode (see PixelValues): a palette is not
/// looked up, grey of fewer bits than eight is widened to 0 to 255 (one bit to 0 and 255), and
/// a one-bit bitmap whose colours are black and white counts as one bit. Throws ValueError for
/// data of another format or that cannot be read.
PixelValues openPixelValues(std::string_view data);

/// Whether the data begins as a PNG, GIF, BMP or JPEG file does: the formats that
/// `openPixelValues` reads, told apart before anything is decoded.
bool isPixelImage(std::string_view data);

} // namespace dravo::image
