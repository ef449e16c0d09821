#include "image/png_reader.h"

#include "base/error.h"

#include <cstring>
#include <png.h>

namespace dravo::image {

namespace {

// The simplified interface of libpng reports failure by its result and never jumps.
struct SimpleImage {
    png_image image;
    SimpleImage()
    {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~SimpleImage() { png_image_free(&image); }
};

} // namespace

bool isPng(std::string_view data)
{
    return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

Raster readPng(std::string_view data)
{
    SimpleImage png;
    if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size()))
        throw base::ValueError(std::string("not a readable PNG: ") + png.image.message);
    const bool colour = png.image.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = png.image.format & PNG_FORMAT_FLAG_ALPHA;
    png.image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                              : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    if (png.image.width > 0x7fffffff || png.image.height > 0x7fffffff)
        throw base::ValueError("a PNG of impossible size");
    Raster out(static_cast<int>(png.image.width), static_cast<int>(png.image.height),
               colour ? (alpha ? PixelMode::RGBA : PixelMode::RGB)
                      : (alpha ? PixelMode::LA : PixelMode::L));
    if (!png_image_finish_read(&png.image, nullptr, out.data(),
                               static_cast<png_int_32>(out.stride()), nullptr))
        throw base::ValueError(std::string("not a readable PNG: ") + png.image.message);
    return out;
}

} // namespace dravo::image
