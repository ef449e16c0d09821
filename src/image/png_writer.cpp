#include "image/png_writer.h"

#include "base/error.h"

#include <csetjmp>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace dravo::image {

namespace {

// The C callbacks of libpng may not throw: a failed append is reported as a libpng error, which
// comes back through the jump buffer in `encode`.
void appendOutput(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

void keepMessage(png_structp png, png_const_charp message)
{
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    text->assign(message ? message : "unknown error");
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Owns the write structures on every way out, the jump included.
struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

int colourType(PixelMode mode)
{
    switch (mode) {
    case PixelMode::RGBA:
        return PNG_COLOR_TYPE_RGBA;
    case PixelMode::RGB:
        return PNG_COLOR_TYPE_RGB;
    case PixelMode::LA:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PixelMode::L:
    case PixelMode::One:
        break;
    }
    return PNG_COLOR_TYPE_GRAY;
}

// Holds no object with a destructor between setjmp and the calls that may jump back to it.
bool encode(WriteStructs& s, const Raster& picture, const std::vector<png_bytep>& rows,
            const std::vector<png_color>& palette, PngEffort effort, std::string& out)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &out, appendOutput, flushNothing);
    const int depth = picture.mode() == PixelMode::One ? 1 : 8;
    const int colour = palette.empty() ? colourType(picture.mode()) : PNG_COLOR_TYPE_PALETTE;
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.mode() == PixelMode::One) {
        // Printers wait for these: the fastest level costs a few per cent in size on bilevel
        // rows, which are long runs of one byte, and saves most of the time.
        png_set_compression_level(s.png, 1);
    } else if (effort == PngEffort::Fast) {
        png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(s.png, 1);
    }
    if (!palette.empty())
        png_set_PLTE(s.png, s.info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(s.png, s.info);
    png_write_image(s.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(s.png, s.info);
    return true;
}

std::string write(const Raster& picture, const std::vector<png_color>& palette, PngEffort effort)
{
    if (picture.empty())
        throw base::ValueError("an empty picture cannot be written as PNG");
    std::string message;
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keepMessage, ignoreWarning);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info)
        throw base::ValueError("cannot write PNG: out of memory");
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height()));
    for (int y = 0; y < picture.height(); ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(picture.row(y));
    std::string out;
    out.reserve(picture.bytes().size() / 4 + 1024);
    if (!encode(s, picture, rows, palette, effort, out))
        throw base::ValueError("cannot write PNG: " + message);
    return out;
}

} // namespace

std::string writePng(const Raster& picture, PngEffort effort)
{
    return write(picture, {}, effort);
}

std::string writePng(const PalettePicture& picture)
{
    if (picture.indices.mode() != PixelMode::L || picture.colours.empty() ||
        picture.colours.size() > 256)
        throw base::ValueError("a palette picture needs indices and 1 to 256 colours");
    std::vector<png_color> palette;
    for (const auto& c : picture.colours)
        palette.push_back({c[0], c[1], c[2]});
    return write(picture.indices, palette, PngEffort::Small);
}

} // namespace dravo::image
