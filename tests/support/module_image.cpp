/*
 * Draws rows of '0' and '1' modules as an 8-bit greyscale PNG file, dark on light with a light
 * margin. The pixel lines are built in memory first, then the file is opened and libpng writes
 * them in one go.
 */
#include "support/module_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>
#include <stdexcept>

namespace dravo::testing {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Holds libpng's two structures for one image. The file stays the caller's and must be open until
// `write` returns.
class PngWriter {
public:
    explicit PngWriter(std::FILE* f)
    {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_)
            throw std::runtime_error("libpng: out of memory");
        png_init_io(png_, f);
    }
    ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    void write(std::vector<std::vector<png_byte>>& lines, png_uint_32 width)
    {
        std::vector<png_bytep> pointers;
        for (auto& line : lines)
            pointers.push_back(line.data());
        // An error in the calls below jumps back here; the exception then leaves through the
        // destructor, which frees both structures.
        if (setjmp(png_jmpbuf(png_)))
            throw std::runtime_error("libpng: cannot write the image");
        png_set_IHDR(png_, info_, width, static_cast<png_uint_32>(lines.size()), 8,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // libpng keeps these pointers without copying the pixels, so `lines` and `pointers` must
        // last until png_write_png is done.
        png_set_rows(png_, info_, pointers.data());
        png_write_png(png_, info_, PNG_TRANSFORM_IDENTITY, nullptr);
    }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

} // namespace

// `scale` is pixels per module; `rowHeight` and `quiet` count modules, so both are multiplied by
// it.
void writeModulePng(const std::string& path, const std::vector<std::string>& rows, int scale,
                    int rowHeight, int quiet)
{
    std::size_t longest = 0;
    for (const auto& row : rows)
        longest = std::max(longest, row.size());
    // 21 modules with a quiet zone of 4 at scale 3 give (21 + 8) * 3 = 87 pixels.
    const std::size_t width = (longest + 2 * static_cast<std::size_t>(quiet)) * scale;
    const std::vector<png_byte> light(width, 255);

    std::vector<std::vector<png_byte>> lines(static_cast<std::size_t>(quiet * scale), light);
    for (const auto& row : rows) {
        // Starting from a light line keeps the side margins light and fills up rows shorter than
        // the longest.
        std::vector<png_byte> line = light;
        for (std::size_t m = 0; m < row.size(); ++m)
            if (row[m] == '1')
                for (int x = 0; x < scale; ++x)
                    line[(static_cast<std::size_t>(quiet) + m) * scale + x] = 0;
        // One pixel line is repeated for the row's full height: rowHeight 2 at scale 3 gives 6
        // equal lines.
        lines.insert(lines.end(), static_cast<std::size_t>(rowHeight * scale), line);
    }
    lines.insert(lines.end(), static_cast<std::size_t>(quiet * scale), light);

    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    // The temporary writer is destroyed at the end of this statement, before `f` closes the file.
    PngWriter(f.get()).write(lines, static_cast<png_uint_32>(width));
}

} // namespace dravo::testing
