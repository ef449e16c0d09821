#include "designs/image_format.h"

#include "base/error.h"
#include "image/jpeg_info.h"
#include "image/png_reader.h"

#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <librsvg/rsvg.h>
#include <memory>
#include <vector>

namespace dravo::designs {

namespace {

std::uint32_t le16(std::string_view d, std::size_t at)
{
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}

std::uint32_t le32(std::string_view d, std::size_t at)
{
    return le16(d, at) | le16(d, at + 2) << 16;
}

bool startsWith(std::string_view data, std::string_view magic)
{
    return data.substr(0, magic.size()) == magic;
}

// ---- GIF: giflib reads the whole file from memory ----

/// The pixels that all frames of an uploaded GIF may hold together: those of a 1 GiB RGBA picture.
constexpr std::uint64_t kMaxGifPixels = std::uint64_t{1} << 28;

struct MemoryInput {
    std::string_view data;
    std::size_t at = 0;
};

int readMemory(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), in->data.size() - in->at);
    std::memcpy(out, in->data.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

void checkGif(std::string_view data)
{
    MemoryInput input{data};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readMemory, &error);
    if (!gif)
        throw base::ValueError(std::string("not a readable GIF: ") + GifErrorString(error));
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(gif, [](GifFileType* g) {
        int ignored = 0;
        DGifCloseFile(g, &ignored);
    });
    // Frame by frame through one row, so that a small file that declares many large frames
    // costs neither memory nor unbounded time: all frames together may hold kMaxGifPixels.
    const auto fail = [gif] {
        throw base::ValueError(std::string("not a readable GIF: ") + GifErrorString(gif->Error));
    };
    std::uint64_t pixels = 0;
    int frames = 0;
    std::vector<GifPixelType> row;
    for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != TERMINATE_RECORD_TYPE;) {
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            fail();
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                fail();
            const int width = gif->Image.Width, height = gif->Image.Height;
            if (width <= 0 || height <= 0)
                throw base::ValueError("GIF frame without pixels");
            pixels += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
            if (pixels > kMaxGifPixels)
                throw base::ValueError("GIF too large");
            row.resize(static_cast<std::size_t>(width));
            for (int y = 0; y < height; ++y)
                if (DGifGetLine(gif, row.data(), width) != GIF_OK)
                    fail();
            ++frames;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                fail();
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                    fail();
        }
    }
    if (frames < 1)
        throw base::ValueError("GIF without a frame");
}

// ---- BMP and ICO: their headers must fit the file ----

/// A device-independent bitmap header at `at`: a known header size, a sane size and depth.
void checkDibHeader(std::string_view data, std::size_t at)
{
    if (data.size() < at + 16)
        throw base::ValueError("bitmap header cut short");
    const std::uint32_t headerSize = le32(data, at);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
        headerSize != 64 && headerSize != 108 && headerSize != 124)
        throw base::ValueError("unknown bitmap header");
    if (data.size() < at + headerSize)
        throw base::ValueError("bitmap header cut short");
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0;
    if (headerSize == 12) {
        width = le16(data, at + 4);
        height = le16(data, at + 6);
        bits = le16(data, at + 10);
    } else {
        width = static_cast<std::int32_t>(le32(data, at + 4));
        height = static_cast<std::int32_t>(le32(data, at + 8));
        bits = le16(data, at + 14);
    }
    if (width <= 0 || height == 0 || width > 65535 || height > 65535 || height < -65535)
        throw base::ValueError("bitmap of an impossible size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw base::ValueError("bitmap of an unknown depth");
}

void checkBmp(std::string_view data)
{
    if (data.size() < 26)
        throw base::ValueError("bitmap cut short");
    const std::uint32_t pixels = le32(data, 10);
    if (pixels < 26 || pixels >= data.size())
        throw base::ValueError("bitmap pixels outside the file");
    checkDibHeader(data, 14);
}

void checkIco(std::string_view data)
{
    const std::uint32_t count = le16(data, 4);
    if (count == 0 || data.size() < 6 + 16 * static_cast<std::size_t>(count))
        throw base::ValueError("icon directory cut short");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        const std::uint64_t size = le32(data, entry + 8), offset = le32(data, entry + 12);
        if (size == 0 || offset + size > data.size() || offset < 6 + 16 * std::uint64_t{count})
            throw base::ValueError("icon image outside the file");
        std::string_view image = data.substr(offset, size);
        if (image::isPng(image))
            image::readPng(image);
        else
            checkDibHeader(image, 0);
    }
}

// ---- SVG through librsvg ----

bool looksLikeSvg(std::string_view data)
{
    std::string_view head = data.substr(0, 4096);
    return head.find("<svg") != std::string_view::npos;
}

void checkSvg(std::string_view data)
{
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()),
                                                   data.size(), &error);
    if (!handle) {
        std::string why = error ? error->message : "unknown failure";
        if (error)
            g_error_free(error);
        throw base::ValueError("not a readable SVG drawing: " + why);
    }
    std::unique_ptr<RsvgHandle, void (*)(RsvgHandle*)> owner(
        handle, [](RsvgHandle* h) { g_object_unref(h); });
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        RsvgRectangle ink, logical;
        if (!rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, &error)) {
            std::string why = error ? error->message : "no size";
            if (error)
                g_error_free(error);
            throw base::ValueError("SVG drawing without a size: " + why);
        }
    }
}

} // namespace

std::string imageFormat(std::string_view data)
{
    if (image::isPng(data)) {
        image::readPng(data);
        return "PNG";
    }
    if (image::isJpeg(data)) {
        image::readJpegInfo(data);
        return "JPEG";
    }
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) {
        checkGif(data);
        return "GIF";
    }
    if (startsWith(data, "BM")) {
        checkBmp(data);
        return "BMP";
    }
    if (data.size() >= 6 && startsWith(data, std::string_view("\0\0\1\0", 4))) {
        checkIco(data);
        return "ICO";
    }
    if (startsWith(data, std::string_view("II*\0", 4)) ||
        startsWith(data, std::string_view("MM\0*", 4))) {
        if (data.size() < 8)
            throw base::ValueError("TIFF header cut short");
        const std::uint32_t first = data[0] == 'I' ? le32(data, 4)
                                                   : static_cast<unsigned char>(data[4]) << 24 |
                                                         static_cast<unsigned char>(data[5]) << 16 |
                                                         static_cast<unsigned char>(data[6]) << 8 |
                                                         static_cast<unsigned char>(data[7]);
        if (first < 8 || first >= data.size())
            throw base::ValueError("TIFF directory outside the file");
        return "TIFF";
    }
    if (data.size() >= 12 && startsWith(data, "RIFF") && data.substr(8, 4) == "WEBP")
        return "WEBP";
    if (looksLikeSvg(data)) {
        checkSvg(data);
        return "SVG";
    }
    throw base::ValueError("not an image of a known format");
}

} // namespace dravo::designs
