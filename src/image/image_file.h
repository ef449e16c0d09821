#pragma once

#include "image/jpeg_info.h"
#include "image/raster.h"
#include "image/svg_drawing.h"

#include <string>
#include <string_view>

namespace dravo::image {

/// An image file as `openImage` read it. What a format does not use stays empty.
struct ImageFile {
    /// "PNG", "JPEG", "GIF", "BMP", "ICO" or "SVG".
    std::string format;
    /// The natural size: pixels for the raster formats, points for SVG.
    double width = 0;
    double height = 0;
    /// Raster formats: the picture (the first frame of a GIF, the largest picture of an icon),
    /// in the mode that holds what the file has.
    Raster pixels;
    /// JPEG: its frame, for passing the file on unchanged.
    JpegInfo jpeg;
    /// SVG: the drawing as a one-page PDF of `width` x `height` points (see `renderSvg`).
    std::string drawing;
};

/// The one way an image file is opened: the format is told from the content alone, never from
/// a name or a sent type, and the file is decoded in whole (an SVG drawing rendered), so that an
/// image that opens can be drawn. Throws ValueError for data that is of none of the formats,
/// or of one but not readable; an SVG drawing is rendered within `limits` (see `renderSvg`).
ImageFile openImage(std::string_view data, const SvgLimits& limits = {});

} // namespace dravo::image
