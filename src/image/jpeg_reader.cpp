#include "image/jpeg_reader.h"

#include "base/error.h"
#include "base/work_watch.h"
#include "image/jpeg_info.h"

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <string>

namespace dravo::image {

namespace {

// libjpeg reports a fatal error through `error_exit`, which must not return. It jumps back into
// the decoding step that called the library; only C frames lie between, and the steps keep no
// C++ object of their own, so nothing is skipped. The message is thrown once the step is back.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void onError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings are not printed. A file that ends early is completed with grey by the library; it
// counts as broken, so that a cut-off upload is not taken for a picture.
void onMessage(j_common_ptr info, int level)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        manager->truncated = true;
}

struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    Decompressor()
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onError;
        errors.pub.emit_message = onMessage;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    [[noreturn]] void fail() const
    {
        throw base::ValueError(std::string("not a readable JPEG: ") + errors.message);
    }
};

bool start(Decompressor& d, std::string_view data, bool cmyk)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.info, TRUE);
    if (cmyk)
        d.info.out_color_space = JCS_CMYK;
    else if (d.info.num_components == 1)
        d.info.out_color_space = JCS_GRAYSCALE;
    else
        d.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.info);
    return true;
}

/// Rows decoded between two looks at the work's watch: a look reads the clock.
constexpr JDIMENSION kRowsPerLook = 16;

/// Reads every row into `rows`, which has room for width x height x output components.
bool readRows(Decompressor& d, unsigned char* rows, std::size_t stride)
{
    if (setjmp(d.errors.jump))
        return false;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = rows + stride * d.info.output_scanline;
        jpeg_read_scanlines(&d.info, &row, 1);
        // A picture of tens of thousands of rows takes seconds: its drawing may end meanwhile.
        if (d.info.output_scanline % kRowsPerLook == 0)
            base::WorkWatch::checkCurrent();
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

/// Ink to light: with inverted samples (Adobe) a channel is c x k / 255, otherwise the
/// complements of both.
void cmykToRgb(const std::string& cmyk, Raster& out, bool inverted)
{
    const auto* p = reinterpret_cast<const unsigned char*>(cmyk.data());
    for (int y = 0; y < out.height(); ++y) {
        std::uint8_t* row = out.row(y);
        for (int x = 0; x < out.width(); ++x, p += 4) {
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                row[3 * x + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
            }
        }
    }
}

} // namespace

Raster readJpeg(std::string_view data)
{
    const JpegInfo frame = readJpegInfo(data);
    const bool cmyk = frame.components == 4;
    Decompressor d;
    if (!start(d, data, cmyk))
        d.fail();
    const int width = static_cast<int>(d.info.output_width);
    const int height = static_cast<int>(d.info.output_height);
    Raster out(width, height, d.info.output_components == 1 ? PixelMode::L : PixelMode::RGB);
    if (cmyk) {
        // Four bytes a pixel cannot go into the RGB picture: they are read apart first.
        const std::size_t stride = static_cast<std::size_t>(width) * 4;
        if (stride * static_cast<std::size_t>(height) > Raster::kMaxBytes)
            throw base::ValueError("a JPEG of impossible size");
        std::string samples(stride * static_cast<std::size_t>(height), '\0');
        if (!readRows(d, reinterpret_cast<unsigned char*>(samples.data()), stride))
            d.fail();
        cmykToRgb(samples, out, frame.adobe);
    } else if (!readRows(d, out.data(), out.stride())) {
        d.fail();
    }
    if (d.errors.truncated)
        throw base::ValueError("not a readable JPEG: the file ends before its last scan");
    return out;
}

} // namespace dravo::image
