/*
 * Turns a picture, in memory or as file bytes, into one number a pixel. openPixelValues picks a
 * reader by signature; PNG, GIF and BMP have readers that give the values directly, while JPEG is
 * decoded to a Raster and passes through pixelValues. isPixelImage asks the same four tests, so
 * the two must change together.
 */
#include "image/pixel_values.h"

#include "base/error.h"
#include "image/bmp_reader.h"
#include "image/gif_reader.h"
#include "image/jpeg_info.h"
#include "image/jpeg_reader.h"
#include "image/png_reader.h"

namespace dravo::image {

PixelValues pixelValues(const Raster& picture)
{
    PixelValues out;
    out.width = picture.width();
    out.height = picture.height();
    out.channels = picture.mode() == PixelMode::One ? 1 : picture.channels();
    // Several channels end here with `values` empty, so callers must check `channels` before
    // reading them.
    if (out.channels != 1)
        return out;
    out.values.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.row(y);
        // One packs eight pixels to a byte, so its pixels go through bit(); row[x] is right for L
        // only.
        for (int x = 0; x < picture.width(); ++x)
            out.values.push_back(picture.mode() == PixelMode::One ? (picture.bit(x, y) ? 255 : 0)
                                                                  : row[x]);
    }
    return out;
}

PixelValues openPixelValues(std::string_view data)
{
    if (isPng(data))
        return readPngValues(data);
    if (isGif(data))
        return readGifValues(data);
    if (isBmp(data))
        return readBmpValues(data);
    if (isJpeg(data)) // grey files decode as L; every other kind is colour
        return pixelValues(readJpeg(data));
    throw base::ValueError("not an image of PNG, GIF, BMP or JPEG");
}

bool isPixelImage(std::string_view data)
{
    return isPng(data) || isGif(data) || isBmp(data) || isJpeg(data);
}

} // namespace dravo::image
