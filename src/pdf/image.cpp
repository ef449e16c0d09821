#include "pdf/image.h"

#include "base/crypto.h"
#include "base/error.h"
#include "image/jpeg_info.h"
#include "image/png_codec.h"

namespace dravo::pdf {

Image Image::fromFile(std::string data)
{
    if (image::isPng(data))
        return fromBitmap(image::decodePng(data));
    if (!image::isJpeg(data))
        throw base::ValueError("an image must be a PNG or JPEG file");
    const image::JpegInfo info = image::readJpegInfo(data);
    auto d = std::make_shared<Data>();
    d->width = info.width;
    d->height = info.height;
    d->jpeg = true;
    d->jpegComponents = info.components;
    d->jpegAdobe = info.adobe;
    d->key = "J" + base::sha256(data);
    d->file = std::move(data);
    return Image(std::move(d));
}

Image Image::fromBitmap(image::Bitmap bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != bitmap.rowBytes() * static_cast<std::size_t>(bitmap.height))
        throw base::ValueError("an image needs pixels");
    auto d = std::make_shared<Data>();
    d->width = bitmap.width;
    d->height = bitmap.height;
    d->key = "B" + std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height) + "x" +
             std::to_string(bitmap.channels) + base::sha256(bitmap.pixels);
    d->bitmap = std::move(bitmap);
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
