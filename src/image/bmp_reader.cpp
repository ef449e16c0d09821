/*
 * Decodes BMP files and ICO icons into rasters. Dib does the work for both: its constructor reads
 * the header, then masks and colour table, then settles where the pixels start; decode fills a
 * raster from plain or run-length rows and, for an icon, applies the transparency mask last.
 * readBmp and readBmpValues go through fileDib, while readIco picks one image from the directory
 * and hands PNG data to the PNG reader. Input that fails a check here throws ValueError.
 */
#include "image/bmp_reader.h"

#include "base/error.h"
#include "base/work_watch.h"
#include "image/png_reader.h"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace dravo::image {

namespace {

// Low byte first: the bytes 0x34 0x12 give 0x1234. The result is 32 bits wide so that le32 can
// shift the upper half by 16 without loss.
std::uint32_t le16(std::string_view d, std::size_t at)
{
    if (at + 2 > d.size())
        throw base::ValueError("bitmap cut short");
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}

std::uint32_t le32(std::string_view d, std::size_t at)
{
    return le16(d, at) | le16(d, at + 2) << 16;
}

// Opaque black by default, which is what colour gives for an index past the colour table.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

/// One channel from a bit-field mask, widened to eight bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    // Scales with rounding: mask 0x7C00 has shift 10 and 5 bits, so max is 31; a sample of 16
    // gives (16 * 255 + 15) / 31 = 132, and 31 gives 255. A channel without a mask gives `absent`,
    // so alpha can default to opaque and colours to 0.
    std::uint8_t operator()(std::uint32_t v, std::uint8_t absent = 0) const
    {
        if (!mask)
            return absent;
        const std::uint32_t x = (v & mask) >> shift;
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        return static_cast<std::uint8_t>((x * 255u + max / 2) / max);
    }
};

/// A device-independent bitmap: its header, colour table and pixels.
class Dib {
public:
    /// `header` is where the header starts, `pixels` where the pixel rows start (0: right after
    /// the colour table and masks). An icon's bitmap has twice its height, the second half the
    /// transparency mask.
    Dib(std::string_view data, std::size_t header, std::size_t pixels, bool icon)
        : data_(data), icon_(icon)
    {
        readHeader(header);
        readMasksAndColours(header);
        // Needs colourEnd_, so it follows the colour table. A start equal to the data size passes
        // here; rows and runLengths check the bytes they read.
        pixels_ = pixels ? pixels : colourEnd_;
        if (pixels_ > data_.size())
            throw base::ValueError("bitmap pixels outside the file");
    }

    Raster decode() const
    {
        Raster out(width_, height_, alpha_ ? PixelMode::RGBA : PixelMode::RGB);
        base::WorkWatch::checkCurrent(); // the drawing may not hold them: it ends before
        if (compression_ == 1 || compression_ == 2)
            runLengths(out);
        else
            rows(out);
        // After the pixels, since drawing them writes alpha too and would undo the mask.
        if (icon_)
            applyMask(out);
        return out;
    }

    /// The numbers the bitmap stores. The colour table gives way to a ramp of the indices
    /// themselves, so that the red sample of every decoded pixel is its index.
    PixelValues decodeValues() const
    {
        if (bits_ > 8 || icon_)
            return PixelValues{width_, height_, alpha_ ? 4 : 3, {}};
        // A two-colour table of exact black and white gives 0 and 255 instead of the indices 0 and
        // 1.
        const bool blackWhite = bits_ == 1 && palette_.size() == 2 && isGrey(palette_[0], 0) &&
                                isGrey(palette_[1], 255);
        // Works on a copy, so this object keeps its colours. pixels_ was settled in the
        // constructor, so replacing the table does not move the pixel rows. With 256 entries, an
        // index past the file's own table keeps its number instead of turning black.
        Dib ramp = *this;
        ramp.palette_.clear();
        for (int i = 0; i < (blackWhite ? 2 : 256); ++i) {
            const auto v = static_cast<std::uint8_t>(blackWhite ? 255 * i : i);
            ramp.palette_.push_back({v, v, v});
        }
        // RGB in this case: alpha needs an icon or channel masks, and masks need at least 16 bits,
        // hence the step of 3 below.
        Raster indexed = ramp.decode();
        PixelValues out{width_, height_, 1, {}};
        out.values.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                out.values.push_back(indexed.row(y)[3 * x]);
        return out;
    }

private:
    static bool isGrey(const Rgba& c, std::uint8_t v) { return c.r == v && c.g == v && c.b == v; }

    void readHeader(std::size_t at)
    {
        headerSize_ = le32(data_, at);
        if (headerSize_ != 12 && headerSize_ != 40 && headerSize_ != 52 && headerSize_ != 56 &&
            headerSize_ != 64 && headerSize_ != 108 && headerSize_ != 124)
            throw base::ValueError("unknown bitmap header");
        if (data_.size() < at + headerSize_)
            throw base::ValueError("bitmap header cut short");
        // 64 bits, so that negating the lowest 32-bit height does not overflow.
        std::int64_t height = 0;
        // The 12-byte header holds unsigned 16-bit sizes and neither compression nor colour count;
        // those two stay 0, and such a bitmap is bottom-up.
        if (headerSize_ == 12) {
            width_ = static_cast<int>(le16(data_, at + 4));
            height = le16(data_, at + 6);
            bits_ = static_cast<int>(le16(data_, at + 10));
        } else {
            width_ = static_cast<std::int32_t>(le32(data_, at + 4));
            height = static_cast<std::int32_t>(le32(data_, at + 8));
            bits_ = static_cast<int>(le16(data_, at + 14));
            compression_ = le32(data_, at + 16);
            colours_ = le32(data_, at + 32);
        }
        // A negative height marks rows stored top to bottom: -100 means 100 rows, the top one
        // first.
        topDown_ = height < 0;
        if (topDown_)
            height = -height;
        // Halved before the range check, so an icon's stored height of 1 becomes 0 and is refused.
        if (icon_)
            height /= 2;
        if (width_ <= 0 || height <= 0 || width_ > 65535 || height > 65535)
            throw base::ValueError("bitmap of an impossible size");
        height_ = static_cast<int>(height);
        if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32)
            throw base::ValueError("bitmap of an unknown depth");
        // 1 and 2 are run lengths for 8 and 4 bits, 3 and 6 are channel masks for 16 bits or more;
        // 0 goes with each accepted depth.
        const bool known = compression_ == 0 || (compression_ == 1 && bits_ == 8) ||
                           (compression_ == 2 && bits_ == 4) ||
                           ((compression_ == 3 || compression_ == 6) && bits_ >= 16);
        if (!known)
            throw base::ValueError("bitmap of an unknown compression");
    }

    void readMasksAndColours(std::size_t at)
    {
        std::size_t end = at + headerSize_;
        if (compression_ == 3 || compression_ == 6) {
            // A header of 40 bytes is followed by its masks, which push the colour table back by
            // 12 or 16 bytes; a longer one holds them inside, at the same offset.
            std::size_t masks = at + 40;
            if (headerSize_ == 40) {
                masks = end;
                end += compression_ == 6 ? 16 : 12;
            }
            red_ = Channel(le32(data_, masks));
            green_ = Channel(le32(data_, masks + 4));
            blue_ = Channel(le32(data_, masks + 8));
            if (compression_ == 6 || headerSize_ >= 56)
                alphaMask_ = Channel(le32(data_, masks + 12));
        } else if (bits_ == 16) {
            // Without masks in the file, 16 bits mean 5 each for red, green and blue, with the top
            // bit unused.
            red_ = Channel(0x7C00), green_ = Channel(0x03E0), blue_ = Channel(0x001F);
        } else if (bits_ == 32) {
            red_ = Channel(0xFF0000), green_ = Channel(0xFF00), blue_ = Channel(0xFF);
            // Icons keep alpha in the fourth byte; a plain bitmap leaves it unused.
            if (icon_)
                alphaMask_ = Channel(0xFF000000u);
        }
        // An icon gets an alpha channel at any depth, since applyMask writes there.
        alpha_ = alphaMask_.mask != 0 || icon_;
        if (bits_ <= 8) {
            // A count of 0 means the full table for the depth, so 16 entries at 4 bits.
            const std::size_t count = colours_ ? colours_ : std::size_t{1} << bits_;
            if (count > 256)
                throw base::ValueError("bitmap colour table too large");
            const std::size_t entry = headerSize_ == 12 ? 3 : 4;
            if (end + count * entry > data_.size())
                throw base::ValueError("bitmap colour table cut short");
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t p = end + i * entry;
                palette_.push_back({static_cast<std::uint8_t>(data_[p + 2]),
                                    static_cast<std::uint8_t>(data_[p + 1]),
                                    static_cast<std::uint8_t>(data_[p])});
            }
            end += count * entry;
        }
        colourEnd_ = end;
    }

    std::size_t stride(int bits) const
    {
        // Rows fill whole 4-byte units: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4 =
        // 16 bytes.
        return (static_cast<std::size_t>(width_) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    }

    /// The output row of the file's row `fileRow`: bitmaps run bottom-up unless marked.
    int outputRow(int fileRow) const { return topDown_ ? fileRow : height_ - 1 - fileRow; }

    Rgba colour(std::size_t index) const
    {
        return index < palette_.size() ? palette_[index] : Rgba{};
    }

    static void put(Raster& out, int x, int y, Rgba c)
    {
        std::uint8_t* p = out.row(y) + static_cast<std::ptrdiff_t>(x) * out.channels();
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        if (out.channels() == 4)
            p[3] = c.a;
    }

    void rows(Raster& out) const
    {
        const std::size_t rowBytes = stride(bits_);
        if (pixels_ + rowBytes * static_cast<std::size_t>(height_) > data_.size())
            throw base::ValueError("bitmap pixels cut short");
        for (int fy = 0; fy < height_; ++fy) {
            const auto* row = reinterpret_cast<const unsigned char*>(data_.data()) + pixels_ +
                              rowBytes * static_cast<std::size_t>(fy);
            const int y = outputRow(fy);
            for (int x = 0; x < width_; ++x) {
                if (bits_ <= 8) {
                    const std::size_t bit = static_cast<std::size_t>(x) * bits_;
                    const unsigned byte = row[bit / 8];
                    // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit
                    // 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and gives its low half.
                    const unsigned index = (byte >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
                    put(out, x, y, colour(index));
                    continue;
                }
                const unsigned char* p = row + static_cast<std::size_t>(x) * (bits_ / 8);
                if (bits_ == 24) {
                    put(out, x, y, {p[2], p[1], p[0]});
                    continue;
                }
                std::uint32_t v = p[0] | p[1] << 8;
                if (bits_ == 32)
                    v |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3])
                                                                      << 24;
                put(out, x, y, {red_(v), green_(v), blue_(v), alphaMask_(v, 255)});
            }
        }
    }

    // Run-length coding: a count and an index (4 bits: two alternating indices), or an escape
    // of 0 followed by end of line (0), end of bitmap (1), a move (2, dx, dy) or a literal run.
    // Pixels that the codes skip stay black (and transparent where there is alpha).
    void runLengths(Raster& out) const
    {
        const auto* d = reinterpret_cast<const unsigned char*>(data_.data());
        std::size_t at = pixels_;
        const auto next = [&]() -> unsigned {
            if (at >= data_.size())
                throw base::ValueError("bitmap pixels cut short");
            return d[at++];
        };
        const bool four = compression_ == 2;
        int x = 0, fy = 0;
        // Pixels outside the picture are dropped, but x counts on: only an end-of-line code sets
        // it back to 0.
        const auto plot = [&](unsigned index) {
            if (x < width_ && fy < height_)
                put(out, x, outputRow(fy), colour(index));
            ++x;
        };
        while (fy < height_) {
            const unsigned count = next(), value = next();
            if (count > 0) {
                // In 4-bit coding, count 5 with value 0x12 draws the indices 1, 2, 1, 2, 1.
                for (unsigned i = 0; i < count; ++i)
                    plot(four ? (i % 2 ? value & 0xF : value >> 4) : value);
            } else if (value == 0) {
                x = 0, ++fy;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                x += static_cast<int>(next());
                fy += static_cast<int>(next());
            } else {
                unsigned byte = 0;
                for (unsigned i = 0; i < value; ++i) {
                    // In a 4-bit literal run one byte serves two pixels, so it is fetched on even
                    // i only.
                    if (!four || i % 2 == 0)
                        byte = next();
                    plot(four ? (i % 2 ? byte & 0xF : byte >> 4) : byte);
                }
                // Five 4-bit pixels use (5 + 1) / 2 = 3 bytes, so one padding byte is read and
                // dropped.
                const unsigned used = four ? (value + 1) / 2 : value;
                if (used % 2)
                    next(); // runs end on a 16-bit boundary
            }
        }
    }

    // The mask of an icon's bitmap: one bit a pixel, set where the picture is transparent. An
    // icon of 32 bits carries alpha already and may leave its mask out.
    void applyMask(Raster& out) const
    {
        const std::size_t rowBytes = stride(bits_);
        // The mask follows the colour rows, has its own stride of one bit a pixel and runs in the
        // same row direction.
        const std::size_t maskAt = pixels_ + rowBytes * static_cast<std::size_t>(height_);
        const std::size_t maskStride = stride(1);
        if (maskAt + maskStride * static_cast<std::size_t>(height_) > data_.size()) {
            if (bits_ == 32)
                return;
            throw base::ValueError("icon mask cut short");
        }
        const auto* d = reinterpret_cast<const unsigned char*>(data_.data());
        for (int fy = 0; fy < height_; ++fy) {
            const unsigned char* row = d + maskAt + maskStride * static_cast<std::size_t>(fy);
            std::uint8_t* target = out.row(outputRow(fy));
            for (int x = 0; x < width_; ++x)
                if ((row[x / 8] >> (7 - x % 8)) & 1)
                    target[4 * x + 3] = 0;
        }
    }

    // A view: the caller's bytes must stay alive as long as this object and its copies are used.
    std::string_view data_;
    bool icon_;
    std::uint32_t headerSize_ = 0, compression_ = 0, colours_ = 0;
    int width_ = 0, height_ = 0, bits_ = 0;
    bool topDown_ = false, alpha_ = false;
    Channel red_, green_, blue_, alphaMask_;
    std::vector<Rgba> palette_;
    std::size_t colourEnd_ = 0, pixels_ = 0;
};

// The bitmap of a file: a file header of 14 bytes, then the DIB.
Dib fileDib(std::string_view data)
{
    // 26 bytes are the file header and the shortest DIB header, 14 + 12; the pixels cannot start
    // before that.
    if (!data.starts_with("BM") || data.size() < 26)
        throw base::ValueError("bitmap cut short");
    const std::uint32_t pixels = le32(data, 10);
    if (pixels < 26 || pixels >= data.size())
        throw base::ValueError("bitmap pixels outside the file");
    return Dib(data, 14, pixels, false);
}

} // namespace

bool isBmp(std::string_view data)
{
    return data.starts_with("BM");
}

bool isIco(std::string_view data)
{
    // The length 4 is given because the signature holds zero bytes, and a plain literal would end
    // at the first.
    return data.size() >= 6 && data.starts_with(std::string_view("\0\0\1\0", 4));
}

Raster readBmp(std::string_view data)
{
    return fileDib(data).decode();
}

PixelValues readBmpValues(std::string_view data)
{
    return fileDib(data).decodeValues();
}

Raster readIco(std::string_view data)
{
    if (!isIco(data))
        throw base::ValueError("not an icon");
    const std::uint32_t count = le16(data, 4);
    if (count == 0 || data.size() < 6 + 16 * static_cast<std::size_t>(count))
        throw base::ValueError("icon directory cut short");
    std::string_view best;
    std::uint64_t bestRank = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        const std::uint64_t size = le32(data, entry + 8), offset = le32(data, entry + 12);
        // Each entry is checked, so one bad entry refuses the whole icon even when another would
        // be chosen.
        if (size == 0 || offset + size > data.size() || offset < 6 + 16 * std::uint64_t{count})
            throw base::ValueError("icon image outside the file");
        // A width or height byte of 0 means 256.
        const auto side = [&](std::size_t at) -> std::uint64_t {
            const unsigned v = static_cast<unsigned char>(data[at]);
            return v ? v : 256u;
        };
        const std::uint64_t w = side(entry), h = side(entry + 1);
        // Area first, then the low byte of the bit depth: 32 x 32 at 32 bits ranks 1024 * 256 + 32
        // = 262176, above 16 x 16 at 32 bits with 65568. On a tie the earlier entry stays.
        const std::uint64_t rank = (w * h) << 8 | (le16(data, entry + 6) & 0xFF);
        if (best.empty() || rank > bestRank)
            best = data.substr(offset, size), bestRank = rank;
    }
    if (isPng(best))
        return readPng(best);
    return Dib(best, 0, 0, true).decode();
}

} // namespace dravo::image
