/*
 * Builds the shared data behind an image in one of three forms: a JPEG file kept as it is, a
 * raster of pixels, or a one-bit stencil with a paint colour. An opened file keeps its bytes if it
 * is a JPEG and otherwise goes on as pixels. Each form's key starts with its own letter, J, B or
 * S, so keys of different forms never meet.
 */
#include "pdf/image.h"

#include "base/crypto.h"
#include "base/error.h"
#include "image/jpeg_info.h"

namespace dravo::pdf {

Image Image::fromFile(std::string data)
{
    image::ImageFile opened = image::openImage(data);
    return fromOpened(std::move(data), std::move(opened));
}

Image Image::fromOpened(std::string data, image::ImageFile opened)
{
    if (opened.format == "SVG")
        throw base::ValueError("an SVG drawing is no raster image");
    if (opened.format != "JPEG")
        return fromPixels(std::move(opened.pixels));
    const image::JpegInfo& info = opened.jpeg;
    auto d = std::make_shared<Data>();
    d->width = info.width;
    d->height = info.height;
    d->jpeg = true;
    d->jpegComponents = info.components;
    d->jpegAdobe = info.adobe;
    // The digest must be taken before the next line moves the bytes away.
    d->key = "J" + base::sha256(data);
    d->file = std::move(data);
    return Image(std::move(d));
}

Image Image::fromPixels(image::Raster pixels)
{
    if (pixels.empty())
        throw base::ValueError("an image needs pixels");
    if (pixels.mode() == image::PixelMode::One)
        throw base::ValueError("a one-bit picture is no image of a page");
    auto d = std::make_shared<Data>();
    d->width = pixels.width();
    d->height = pixels.height();
    // Size and channels belong in the key because bytes alone do not fix the shape: a grey 2x3 and
    // a grey 3x2 picture can hold the same ones.
    d->key = "B" + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + "x" +
             std::to_string(pixels.channels()) + base::sha256(pixels.bytes());
    d->pixels = std::move(pixels);
    return Image(std::move(d));
}

Image Image::fromStencil(image::Raster bits, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                         std::optional<std::string> identity)
{
    if (bits.empty())
        throw base::ValueError("an image needs pixels");
    if (bits.mode() != image::PixelMode::One)
        throw base::ValueError("a stencil is a one-bit picture");
    auto d = std::make_shared<Data>();
    d->width = bits.width();
    d->height = bits.height();
    d->stencil = true;
    d->colour[0] = r;
    d->colour[1] = g;
    d->colour[2] = b;
    // Made for every symbol of a job, so without the formatter: "S<w>x<h>x<rrggbb>".
    static const char* const hex = "0123456789abcdef";
    std::string& key = d->key;
    key = "S" + std::to_string(bits.width()) + "x" + std::to_string(bits.height()) + "x";
    for (std::uint8_t c : {r, g, b}) {
        // High four bits first: 26 is 0x1a and gives "1", then "a".
        key += hex[c >> 4];
        key += hex[c & 15];
    }
    if (identity) {
        // The identity replaces the digest, so different pictures of one size and colour need
        // different identities.
        key += '=';
        key += *identity;
    } else {
        key += base::sha256(bits.bytes());
    }
    d->pixels = std::move(bits);
    return Image(std::move(d));
}

int Image::width() const
{
    return data_->width;
}

int Image::height() const
{
    return data_->height;
}

} // namespace dravo::pdf
