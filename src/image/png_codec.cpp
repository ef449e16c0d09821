/*
 * Converts between PNG data in memory and 8-bit bitmaps through libpng's simplified interface.
 * Each direction works in two calls that share one PngImage: decoding reads the header, then the
 * pixels; encoding measures, then writes. A failed call becomes a ValueError carrying libpng's
 * message, and the PngImage destructor releases what libpng holds on every way out.
 */
#include "image/png_codec.h"

#include "base/error.h"

#include <cstring>
#include <memory>
#include <png.h>

namespace dravo::image {

namespace {

// Owns the image structure of libpng; its errors arrive in the message buffer through the
// `image` interface, which reports failure by return value and never jumps.
struct PngImage {
    png_image image;
    PngImage()
    {
        // libpng expects a cleared structure with its version set before the first call; the null
        // `opaque` pointer also makes png_image_free do nothing when no read has begun.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
};

} // namespace

bool isPng(std::string_view data)
{
    return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

Bitmap decodePng(std::string_view data)
{
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size()))
        throw base::ValueError(std::string("not a readable PNG: ") + png.image.message);
    const bool colour = png.image.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = png.image.format & PNG_FORMAT_FLAG_ALPHA;
    // After the header is read, `format` describes the file. Overwriting it with one of four plain
    // formats asks libpng to expand palettes and reduce 16-bit samples, while keeping colour and
    // alpha as found.
    png.image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                              : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    Bitmap out(static_cast<int>(png.image.width), static_cast<int>(png.image.height),
               static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(png.image.format)));
    if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(),
                               static_cast<png_int_32>(out.rowBytes()), nullptr))
        throw base::ValueError(std::string("not a readable PNG: ") + png.image.message);
    return out;
}

std::string encodePng(const Bitmap& bitmap)
{
    PngImage png;
    png.image.width = static_cast<png_uint_32>(bitmap.width);
    png.image.height = static_cast<png_uint_32>(bitmap.height);
    static const png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                          PNG_FORMAT_RGBA};
    // `channels` must be 1 to 4, as it picks the format by position: 3 takes entry 2, RGB.
    png.image.format = formats[bitmap.channels - 1];
    png_alloc_size_t size = 0;
    const auto stride = static_cast<png_int_32>(bitmap.rowBytes());
    // With a null buffer this call only stores the needed byte count in `size`; the second call
    // takes it as the buffer's capacity and sets it to the bytes written, to which the string is
    // then cut.
    if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, bitmap.pixels.data(), stride,
                                   nullptr))
        throw base::ValueError(std::string("cannot encode PNG: ") + png.image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, bitmap.pixels.data(), stride,
                                   nullptr))
        throw base::ValueError(std::string("cannot encode PNG: ") + png.image.message);
    out.resize(size);
    return out;
}

} // namespace dravo::image
