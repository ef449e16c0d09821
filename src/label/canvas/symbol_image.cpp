#include "label/canvas/symbol_image.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>
#include <dmtx.h>
#include <qrencode.h>

namespace dravo::label {

namespace {

struct QrOwner {
    QRcode* p;
    ~QrOwner() { QRcode_free(p); }
};

struct DmtxOwner {
    DmtxEncode* p = dmtxEncodeCreate();
    ~DmtxOwner() { dmtxEncodeDestroy(&p); }
};

} // namespace

Rgb8 foreground(const pdf::Rgb& c)
{
    return {static_cast<int>(c.r * 255), static_cast<int>(c.g * 255), static_cast<int>(c.b * 255)};
}

image::Raster qrStencil(std::string_view text, std::string_view barLevel)
{
    // Invalid bytes go in as U+FFFD. A valid text of more than 20 bytes has more than 5
    // characters and goes in as it is.
    std::string data(text);
    if (text.size() <= 20 || !base::isValidUtf8(text)) {
        std::u32string chars = base::toUtf32(text);
        if (chars.size() <= 5)
            chars.resize(6, U' ');
        data = base::toUtf8(chars);
    }
    const QRecLevel level = barLevel == "L"   ? QR_ECLEVEL_L
                            : barLevel == "H" ? QR_ECLEVEL_H
                            : barLevel == "Q" ? QR_ECLEVEL_Q
                                              : QR_ECLEVEL_M;
    QrOwner qr{QRcode_encodeData(static_cast<int>(data.size()),
                                 reinterpret_cast<const unsigned char*>(data.data()), 0, level)};
    if (!qr.p)
        throw base::ValueError("the text does not fit a QR Code");
    const int quiet = 4, modules = qr.p->width, side = modules + 2 * quiet;
    image::Raster out(side, side, image::PixelMode::One);
    std::fill_n(out.data(), out.bytes().size(), std::uint8_t{0xFF});
    // Without a branch: whether a module is dark is as good as random.
    for (int y = 0; y < modules; ++y) {
        std::uint8_t* row = out.row(y + quiet);
        const unsigned char* dark = qr.p->data + y * modules;
        for (int x = 0; x < modules; ++x) {
            const int px = x + quiet;
            row[px >> 3] &= static_cast<std::uint8_t>(~((dark[x] & 1u) << (7 - (px & 7))));
        }
    }
    return out;
}

image::Raster dataMatrixImage(std::string_view text, const pdf::Rgb& colour)
{
    // GS1 element strings carry FNC1 as "ç"; the encoder takes it as the byte 0xE7. Any other
    // text goes as its UTF-8 bytes, so that "Français" stays what it is.
    const bool gs1 = text.rfind("\u00E7", 0) == 0;
    std::string bytes;
    if (gs1)
        bytes = base::replaceAll(text, "\u00E7", "\xE7");
    else
        bytes = std::string(text);
    DmtxOwner enc;
    if (!enc.p)
        throw base::SystemError("cannot make a Data Matrix encoder");
    dmtxEncodeSetProp(enc.p, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    dmtxEncodeSetProp(enc.p, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc.p, DmtxPropMarginSize, 2);
    if (gs1)
        dmtxEncodeSetProp(enc.p, DmtxPropFnc1, 0xE7);
    if (bytes.empty() ||
        dmtxEncodeDataMatrix(enc.p, static_cast<int>(bytes.size()),
                             reinterpret_cast<unsigned char*>(bytes.data())) != DmtxPass)
        throw base::ValueError("the text does not fit a Data Matrix symbol");
    DmtxImage* img = enc.p->image;
    const int w = dmtxImageGetProp(img, DmtxPropWidth), h = dmtxImageGetProp(img, DmtxPropHeight);
    image::Raster out(w, h, image::PixelMode::RGB);
    const Rgb8 fg = foreground(colour);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = out.row(y);
        for (int x = 0; x < w; ++x, p += 3) {
            int v = 255;
            // libdmtx counts rows from the bottom.
            dmtxImageGetPixelValue(img, x, h - 1 - y, 0, &v);
            const double dark = 1.0 - v / 255.0;
            p[0] = static_cast<std::uint8_t>(255 + (fg.r - 255) * dark);
            p[1] = static_cast<std::uint8_t>(255 + (fg.g - 255) * dark);
            p[2] = static_cast<std::uint8_t>(255 + (fg.b - 255) * dark);
        }
    }
    return out;
}

} // namespace dravo::label
