/*
 * Encodes small pictures in memory as JPEG, PNG and GIF and returns the file's bytes as a string.
 * Each format drives its library in the fixed order that library asks for: set up the output,
 * describe the picture, write the rows, finish, then release. JPEG collects its output in a buffer
 * that libjpeg allocates, while PNG and GIF append to the result string through a write callback.
 */
#include "support/image_files.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>

namespace dravo::testing {

namespace {

// Owns one libjpeg compression from set-up to clean-up. The caller fills in `info` between
// construction and `write`. libjpeg keeps pointers to `errors`, `buffer` and `size`, so the object
// must stay where it was built.
struct JpegOut {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegOut()
    {
        // The error manager must be in place before jpeg_create_compress, which may already report
        // through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);
    }
    ~JpegOut()
    {
        jpeg_destroy_compress(&info);
        // jpeg_destroy_compress leaves the memory destination's buffer to the caller, and it came
        // from malloc.
        std::free(buffer);
    }
    // `stride` is the distance in bytes from one row to the next in `samples`, which must hold
    // image_height such rows.
    std::string write(const std::vector<unsigned char>& samples, int stride)
    {
        jpeg_start_compress(&info, TRUE);
        // libjpeg advances next_scanline itself as it takes rows, so it serves as both loop
        // counter and row index.
        while (info.next_scanline < info.image_height) {
            auto* row = const_cast<JSAMPROW>(samples.data() + stride * info.next_scanline);
            jpeg_write_scanlines(&info, &row, 1);
        }
        // Finishing flushes the last bytes and sets `buffer` and `size` to their final values, so
        // the string can be built only after it.
        jpeg_finish_compress(&info);
        return std::string(reinterpret_cast<char*>(buffer), size);
    }
};

// giflib's output callback: UserData is the string given to EGifOpen, and returning less than
// `length` would count as a failed write.
int writeGif(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
}

} // namespace

std::string jpegOf(const image::Raster& picture, bool progressive)
{
    JpegOut out;
    out.info.image_width = static_cast<JDIMENSION>(picture.width());
    out.info.image_height = static_cast<JDIMENSION>(picture.height());
    out.info.input_components = picture.channels();
    out.info.in_color_space = picture.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality and progression come
    // after, or the defaults would overwrite them.
    jpeg_set_defaults(&out.info);
    jpeg_set_quality(&out.info, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&out.info);
    return out.write(
        std::vector<unsigned char>(picture.data(), picture.data() + picture.bytes().size()),
        static_cast<int>(picture.stride()));
}

std::string cmykJpeg(int width, int height, int c, int m, int y, int k)
{
    JpegOut out;
    out.info.image_width = static_cast<JDIMENSION>(width);
    out.info.image_height = static_cast<JDIMENSION>(height);
    out.info.input_components = 4;
    out.info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&out.info);
    jpeg_set_colorspace(&out.info, JCS_CMYK); // writes the Adobe marker
    jpeg_set_quality(&out.info, 100, TRUE);
    std::vector<unsigned char> samples;
    // Samples are stored inverted: ink 0 becomes 255 and full ink 255 becomes 0. Each pixel takes
    // four bytes, hence the stride of width * 4.
    for (int i = 0; i < width * height; ++i)
        for (int v : {c, m, y, k})
            samples.push_back(static_cast<unsigned char>(255 - v));
    return out.write(samples, width * 4);
}

std::string pngOf(int width, int height, int colourType, int depth, bool interlaced,
                  const std::vector<std::vector<unsigned>>& samples,
                  const std::vector<unsigned char>& palette)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    // libpng reports errors by jumping back here, so a failure in the calls below releases both
    // structures and turns into an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test file");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // Takes whole triples: 7 bytes give two colours and the last byte is left out.
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    // Pack each row of samples into the file's bit depth, highest bits first.
    std::vector<std::vector<png_byte>> rows;
    for (const auto& row : samples) {
        // The bit count is rounded up to whole bytes: 5 samples of 2 bits are 10 bits and take 2
        // bytes. Unused low bits stay zero.
        std::vector<png_byte> packed((row.size() * static_cast<std::size_t>(depth) + 7) / 8);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (depth == 16) {
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
                packed[2 * i] = static_cast<png_byte>(row[i] >> 8);
                packed[2 * i + 1] = static_cast<png_byte>(row[i]);
            } else {
                const std::size_t bit = i * static_cast<std::size_t>(depth);
                // At depth 2, sample 1 starts at bit 2 and shifts left by 8 - 2 - 2 = 4, so a
                // value of 3 sets 0x30. A sample must fit in `depth` bits, or it would spill into
                // its neighbours.
                packed[bit / 8] |= static_cast<png_byte>(row[i] << (8 - depth - bit % 8));
            }
        }
        rows.push_back(std::move(packed));
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// `frames` must not be empty, as the first one sets the screen size, and each frame needs `height`
// rows of at least `width` indices.
std::string gifOf(const std::vector<unsigned char>& colours, const std::vector<GifFrame>& frames)
{
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeGif, &error);
    const int count = static_cast<int>(colours.size() / 3);
    int bits = 1;
    // A GIF colour table has a power of two entries: 3 colours give bits = 2 and a table of 4,
    // whose last entry stays black. The smallest table has 2.
    while ((1 << bits) < count)
        ++bits;
    std::vector<GifColorType> table(static_cast<std::size_t>(1 << bits));
    for (int i = 0; i < count; ++i)
        table[static_cast<std::size_t>(i)] = {colours[3 * i], colours[3 * i + 1],
                                              colours[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(1 << bits, table.data());
    // Selects GIF89a, the version that has the graphics control extension used below; it must be
    // set before the screen descriptor writes the header.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, frames[0].width, frames[0].height, bits, 0, map);
    for (const GifFrame& f : frames) {
        if (f.transparent >= 0) {
            // Flag 1 says that a transparent index is present, the two zero bytes are the delay,
            // and the last byte is the index. The block applies to the image that follows it.
            const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(f.transparent)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        EGifPutImageDesc(gif, 0, 0, f.width, f.height, f.interlaced, nullptr);
        std::vector<int> order;
        if (f.interlaced) {
            // giflib writes lines in the order it gets them, so the four interlace passes are laid
            // out here: a height of 8 gives 0, 4, 2, 6, 1, 3, 5, 7.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < f.height; y += step)
                    order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            std::vector<GifPixelType> line(f.rows[static_cast<std::size_t>(y)].begin(),
                                           f.rows[static_cast<std::size_t>(y)].end());
            EGifPutLine(gif, line.data(), f.width);
        }
    }
    EGifCloseFile(gif, &error);
    // The screen descriptor took its own copy of the map, so this one is still ours to free after
    // the close.
    GifFreeMapObject(map);
    return out;
}

} // namespace dravo::testing
