#include "image/png_reader.h"

#include "base/error.h"
#include "base/work_watch.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace dravo::image {

namespace {

// libpng reports a fatal error by a long jump to the set-up of the step that called it. The
// steps below keep no C++ object of their own between the jump and its target, so nothing is
// skipped; the message is kept here and thrown once the step is back.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view data;
    std::size_t at = 0;
    char message[256] = {};

    Reader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png)
            info = png_create_info_struct(png);
        if (!png || !info)
            throw base::SystemError("libpng cannot make a reader");
        png_set_read_fn(png, this, onRead);
    }
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
    [[noreturn]] void fail() const
    {
        throw base::ValueError(std::string("not a readable PNG: ") + message);
    }

    static void onError(png_structp png, png_const_charp text)
    {
        auto* self = static_cast<Reader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep out, png_size_t length)
    {
        auto* self = static_cast<Reader*>(png_get_io_ptr(png));
        if (length > self->data.size() - self->at)
            png_error(png, "the file ends early");
        std::memcpy(out, self->data.data() + self->at, length);
        self->at += length;
    }
};

/// Reads the header and sets the transforms: palettes and grey of fewer bits are widened to
/// bytes, a transparency chunk becomes alpha, 16 bits are cut to their upper 8 and interlaced
/// passes are put together. Gives the size and the number of channels after them.
bool start(Reader& r, png_uint_32& width, png_uint_32& height, int& channels)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_info(r.png, r.info);
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    width = png_get_image_width(r.png, r.info);
    height = png_get_image_height(r.png, r.info);
    channels = png_get_channels(r.png, r.info);
    return true;
}

/// Reads the header for the file's own numbers: grey below eight bits is widened, palette
/// indices are unpacked to a byte each, and nothing else changes. Gives the size, the channel
/// count and the bytes a sample.
bool startValues(Reader& r, png_uint_32& width, png_uint_32& height, int& channels, int& bytes)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_info(r.png, r.info);
    if (png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_GRAY)
        png_set_expand_gray_1_2_4_to_8(r.png);
    png_set_packing(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    width = png_get_image_width(r.png, r.info);
    height = png_get_image_height(r.png, r.info);
    channels = png_get_channels(r.png, r.info);
    bytes = png_get_bit_depth(r.png, r.info) == 16 ? 2 : 1;
    return true;
}

/// Rows decoded between two looks at the work's watch: a look reads the clock.
constexpr png_uint_32 kRowsPerLook = 16;

/// Reads the `height` rows, every pass of an interlaced file, looking at the work's watch
/// now and then: a picture of tens of thousands of rows takes seconds, and its drawing may
/// end meanwhile.
bool readRows(Reader& r, png_bytep* rows, png_uint_32 height)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    const int passes = png_set_interlace_handling(r.png);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; y += kRowsPerLook) {
            png_read_rows(r.png, rows + y, nullptr, std::min(kRowsPerLook, height - y));
            base::WorkWatch::checkCurrent();
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

PixelMode modeOf(int channels)
{
    switch (channels) {
    case 1:
        return PixelMode::L;
    case 2:
        return PixelMode::LA;
    case 3:
        return PixelMode::RGB;
    case 4:
        return PixelMode::RGBA;
    }
    throw base::ValueError("a PNG of an unknown colour type");
}

} // namespace

PixelValues readPngValues(std::string_view data)
{
    if (!isPng(data))
        throw base::ValueError("not a readable PNG: no PNG signature");
    Reader r;
    r.data = data;
    png_uint_32 width = 0, height = 0;
    int channels = 0, bytes = 1;
    if (!startValues(r, width, height, channels, bytes))
        r.fail();
    if (width > 0x7fffffff || height > 0x7fffffff ||
        std::uint64_t{width} * height * static_cast<unsigned>(bytes) > Raster::kMaxBytes)
        throw base::ValueError("a PNG of impossible size");
    PixelValues out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.channels = channels;
    if (channels != 1)
        return out;
    const std::size_t rowBytes = std::size_t{width} * static_cast<unsigned>(bytes);
    std::vector<png_byte> samples(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = samples.data() + rowBytes * y;
    if (!readRows(r, rows.data(), height))
        r.fail();
    out.values.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < out.values.size(); ++i)
        out.values[i] = bytes == 2
                            ? static_cast<std::uint16_t>(samples[2 * i] << 8 | samples[2 * i + 1])
                            : samples[i];
    return out;
}

bool isPng(std::string_view data)
{
    return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

Raster readPng(std::string_view data)
{
    if (!isPng(data))
        throw base::ValueError("not a readable PNG: no PNG signature");
    Reader r;
    r.data = data;
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    if (!start(r, width, height, channels))
        r.fail();
    if (width > 0x7fffffff || height > 0x7fffffff)
        throw base::ValueError("a PNG of impossible size");
    Raster out(static_cast<int>(width), static_cast<int>(height), modeOf(channels));
    // The pixels are taken: a drawing that may not hold them ends before they are read.
    base::WorkWatch::checkCurrent();
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out.row(static_cast<int>(y));
    if (!readRows(r, rows.data(), height))
        r.fail();
    return out;
}

} // namespace dravo::image
