/*
 * Opens an image by its content: openImage tries the test of one format after another, and the
 * first match decides the decoder. A ValueError from that decoder ends the call; no further format
 * is tried.
 */
#include "image/image_file.h"

#include "base/error.h"
#include "image/bmp_reader.h"
#include "image/gif_reader.h"
#include "image/jpeg_reader.h"
#include "image/png_reader.h"
#include "image/svg_drawing.h"

namespace dravo::image {

namespace {

ImageFile raster(const char* format, Raster pixels)
{
    ImageFile file;
    file.format = format;
    // The size must be read before pixels is moved from.
    file.width = pixels.width();
    file.height = pixels.height();
    file.pixels = std::move(pixels);
    return file;
}

} // namespace

ImageFile openImage(std::string_view data, const SvgLimits& limits)
{
    if (isPng(data))
        return raster("PNG", readPng(data));
    if (isJpeg(data)) {
        ImageFile file = raster("JPEG", readJpeg(data));
        // Read from the same bytes once they have decoded, and kept beside the pixels.
        file.jpeg = readJpegInfo(data);
        return file;
    }
    if (isGif(data))
        return raster("GIF", readGif(data));
    if (isBmp(data))
        return raster("BMP", readBmp(data));
    if (isIco(data))
        return raster("ICO", readIco(data));
    if (isSvg(data)) {
        // The limits bear on this branch only.
        SvgDrawing svg = renderSvg(data, limits);
        ImageFile file;
        file.format = "SVG";
        file.width = svg.width;
        file.height = svg.height;
        file.drawing = std::move(svg.pdf);
        return file;
    }
    throw base::ValueError("not an image of a known format");
}

} // namespace dravo::image
