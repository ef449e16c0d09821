/*
 * Decodes the first frame of a GIF held in memory with giflib, either to colours or to raw colour
 * indices. GifDecoder walks the records in file order: an extension ahead of the first frame may
 * set transparent_, which then bears on the picture's mode, its background and the pixels that put
 * leaves alone. An empty picture is the sign that no frame has been drawn yet. A decoder serves
 * one decode call, since its read position only moves forward.
 */
#include "image/gif_reader.h"

#include "base/error.h"
#include "base/work_watch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <optional>
#include <vector>

namespace dravo::image {

namespace {

/// The pixels that all frames of a GIF may hold together: those of a 1 GiB RGBA picture.
constexpr std::uint64_t kMaxGifPixels = std::uint64_t{1} << 28;

// Holds a view only, so the caller's bytes must outlive the decoder.
struct MemoryInput {
    std::string_view data;
    std::size_t at = 0;
};

// giflib reads through this callback; it never throws.
int readMemory(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    // The position never passes the end of the data, so the subtraction cannot wrap. Near the end
    // n falls below wanted, and that short count tells giflib that the data has run out.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), in->data.size() - in->at);
    std::memcpy(out, in->data.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        // Closing can fail too, but a deleter run from a destructor has nowhere to report it.
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

class GifDecoder {
public:
    /// With `indices` the picture is of mode L and holds each pixel's colour index.
    GifDecoder(std::string_view data, bool indices) : input_{data}, indices_(indices)
    {
        int error = 0;
        gif_.reset(DGifOpen(&input_, readMemory, &error));
        if (!gif_)
            throw base::ValueError(std::string("not a readable GIF: ") + GifErrorString(error));
    }

    Raster decode()
    {
        Raster picture;
        for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != TERMINATE_RECORD_TYPE;) {
            check(DGifGetRecordType(gif_.get(), &type));
            if (type == IMAGE_DESC_RECORD_TYPE)
                frame(picture);
            else if (type == EXTENSION_RECORD_TYPE)
                extension(picture.empty());
        }
        if (picture.empty())
            throw base::ValueError("GIF without a frame");
        return picture;
    }

private:
    void check(int result) const
    {
        if (result != GIF_OK)
            throw base::ValueError(std::string("not a readable GIF: ") +
                                   GifErrorString(gif_->Error));
    }

    // A graphic control block before the first frame names its transparent colour.
    void extension(bool beforeFirstFrame)
    {
        int code = 0;
        GifByteType* block = nullptr;
        check(DGifGetExtension(gif_.get(), &code, &block));
        // block[0] is the byte count and block[1] the flags, whose lowest bit says that block[4]
        // names a transparent index. A further control block ahead of the frame replaces the
        // earlier one, and clears the index if its bit is off.
        if (beforeFirstFrame && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            transparent_ = (block[1] & 1) ? std::optional<int>(block[4]) : std::nullopt;
        // The remaining sub-blocks must be read off, whatever the extension, or the next record
        // type would be read from the middle of this one.
        while (block)
            check(DGifGetExtensionNext(gif_.get(), &block));
    }

    void frame(Raster& picture)
    {
        check(DGifGetImageDesc(gif_.get()));
        const GifImageDesc& desc = gif_->Image;
        if (desc.Width <= 0 || desc.Height <= 0)
            throw base::ValueError("GIF frame without pixels");
        // The sum runs over all frames and is tested before any row of this one is read. In 64
        // bits 65535 x 65535 does not overflow; a single frame of 16384 x 16384 just reaches the
        // limit of 2^28 and passes.
        pixels_ += static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(desc.Height);
        if (pixels_ > kMaxGifPixels)
            throw base::ValueError("GIF too large");
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        if (!picture.empty()) {
            // Later frames are only read, one row at a time.
            for (int y = 0; y < desc.Height; ++y)
                check(DGifGetLine(gif_.get(), line.data(), desc.Width));
            return;
        }
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        if (!map)
            throw base::ValueError("GIF frame without a colour table");
        // A screen size of 0 falls back to the far edge of the frame: Left 10 and Width 50 give
        // 60.
        const int width = gif_->SWidth > 0 ? gif_->SWidth : desc.Left + desc.Width;
        const int height = gif_->SHeight > 0 ? gif_->SHeight : desc.Top + desc.Height;
        // The screen counts too: a one-pixel frame may declare a vast one.
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxGifPixels)
            throw base::ValueError("GIF too large");
        picture = Raster(width, height,
                         indices_       ? PixelMode::L
                         : transparent_ ? PixelMode::RGBA
                                        : PixelMode::RGB);
        base::WorkWatch::checkCurrent(); // the drawing may not hold them: it ends before
        fillBackground(picture, map);
        // giflib hands out rows in file order, and y says where the next one belongs. Each must be
        // read, even if put then drops it, to keep the two in step.
        for (int y : rowOrder(desc.Height, desc.Interlace)) {
            check(DGifGetLine(gif_.get(), line.data(), desc.Width));
            put(picture, map, line, desc.Left, desc.Top + y);
        }
    }

    void fillBackground(Raster& picture, const ColorMapObject* map) const
    {
        if (indices_) {
            const int index = transparent_ ? *transparent_ : gif_->SBackGroundColor;
            for (int y = 0; y < picture.height(); ++y)
                std::fill(picture.row(y), picture.row(y) + picture.width(),
                          static_cast<std::uint8_t>(index));
            return;
        }
        if (transparent_)
            return; // a new picture is transparent throughout
        // A background index outside the global table becomes 0. Without a global table, colour 0
        // of the frame's own table fills the screen.
        const int index = gif_->SColorMap && gif_->SBackGroundColor < gif_->SColorMap->ColorCount
                              ? gif_->SBackGroundColor
                              : 0;
        const GifColorType c = (gif_->SColorMap ? gif_->SColorMap : map)->Colors[index];
        for (int y = 0; y < picture.height(); ++y) {
            std::uint8_t* row = picture.row(y);
            for (int x = 0; x < picture.width(); ++x) {
                row[3 * x] = c.Red;
                row[3 * x + 1] = c.Green;
                row[3 * x + 2] = c.Blue;
            }
        }
    }

    void put(Raster& picture, const ColorMapObject* map, const std::vector<GifPixelType>& line,
             int left, int y) const
    {
        // The frame may reach past the screen: rows below it and pixels to its right are cut off.
        if (y >= picture.height())
            return;
        const int channels = picture.channels();
        std::uint8_t* row = picture.row(y);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const int x = left + static_cast<int>(i);
            if (x >= picture.width())
                break;
            const int index = line[i];
            if (indices_) {
                row[x] = static_cast<std::uint8_t>(index);
                continue;
            }
            // Left untouched, the pixel keeps the alpha 0 that the new picture gave it.
            if (transparent_ && index == *transparent_)
                continue;
            // An index past the end of the table gives black instead of a read beyond it: with 4
            // colours, index 5 is black.
            const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{};
            std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            if (channels == 4)
                p[3] = 255;
        }
    }

    /// The rows of a frame in the order in which the file holds them: four passes when
    /// interlaced (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
    static std::vector<int> rowOrder(int height, bool interlaced)
    {
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(height));
        if (!interlaced) {
            for (int y = 0; y < height; ++y)
                order.push_back(y);
            return order;
        }
        // For a height of 10 the passes give rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9.
        static constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < height; y += steps[pass])
                order.push_back(y);
        return order;
    }

    // giflib holds the address of this member from DGifOpen on, so the decoder must stay where it
    // was built. Declared before gif_, it is destroyed after it.
    MemoryInput input_;
    std::unique_ptr<GifFileType, GifCloser> gif_;
    std::optional<int> transparent_;
    std::uint64_t pixels_ = 0;
    bool indices_ = false;
};

} // namespace

bool isGif(std::string_view data)
{
    return data.starts_with("GIF87a") || data.starts_with("GIF89a");
}

Raster readGif(std::string_view data)
{
    return GifDecoder(data, false).decode();
}

PixelValues readGifValues(std::string_view data)
{
    return pixelValues(GifDecoder(data, true).decode());
}

} // namespace dravo::image
