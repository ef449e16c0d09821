/*
 * Checks the run-length coding of black and white pictures byte for byte, and how image files are
 * read into the numbers it codes. `row` and `rows` build pictures, `coded` runs `Image2Rll` on
 * them, and a decoder from the test support turns streams back for comparison. The expected
 * streams show the format: a 6-byte header, then the rows from the bottom up, each coded from its
 * right end as alternating white and black counts. Equal neighbouring rows are stored once,
 * between two copies of a group count.
 */
#include "base/error.h"
#include "image/pixel_values.h"
#include "image/run_length.h"
#include "support/image_files.h"
#include "support/prbuf.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sstream>
#include <vector>

namespace dravo::image {
namespace {

// A literal of bytes, zeros included.
template <std::size_t N>
std::string bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

struct Span {
    int count;
    std::uint16_t value;
};

// One row, left to right, of spans of equal numbers.
PixelValues row(std::initializer_list<Span> spans)
{
    PixelValues p;
    p.height = 1;
    // The width becomes the sum of the counts, which must not be negative because they are cast to
    // an unsigned size.
    for (const Span& s : spans)
        p.values.insert(p.values.end(), static_cast<std::size_t>(s.count), s.value);
    p.width = static_cast<int>(p.values.size());
    return p;
}

PixelValues rows(int width, const std::vector<std::vector<std::uint16_t>>& lines)
{
    // Nothing checks that each line holds `width` numbers, so the caller must see to it.
    PixelValues p;
    p.width = width;
    p.height = static_cast<int>(lines.size());
    for (const auto& line : lines)
        p.values.insert(p.values.end(), line.begin(), line.end());
    return p;
}

std::string coded(const PixelValues& picture)
{
    std::ostringstream out;
    Image2Rll(picture, out);
    return out.str();
}

// The stream after its 6-byte header.
std::string body(const PixelValues& picture)
{
    return coded(picture).substr(6);
}

// What the picture is once every number is white (255) or black (0).
PixelValues blackAndWhite(PixelValues p)
{
    for (auto& v : p.values)
        v = v > 128 ? 255 : 0;
    return p;
}

TEST(RunLength, TheWorkedExampleByteForByte)
{
    const PixelValues picture = rows(3, {{200, 200, 200}, {0, 255, 0}, {10, 129, 128}});
    const std::string stream = coded(picture);
    // After the header, FE is 256 - 2, a group of two rows: the lower two are equal once cut to
    // black and white. Their runs are 0 white, 1 black, 1 white, 1 black, 0 white, and a second FE
    // closes the group. The top row stands alone, so it has no group count, just 3 white.
    EXPECT_EQ(stream, bytes("\x40\x02\x00\x03\x00\x03\xFE\x00\x01\x01\x01\x00\xFE\x03"));
    const PixelValues back = testing::decodePrbuf(stream);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.values, blackAndWhite(picture).values);
}

TEST(RunLength, RowsAreCodedAsTheirRuns)
{
    constexpr std::uint16_t W = 255, B = 0;
    // A row opens with a white count, 0 if black comes first, and closes with one too. A zero of
    // the other colour joins the parts of a long run: 300 white is 127 + 127 + 46. The opening
    // count stays at 7F or below, since a byte of 80 or more there is a group count; after a black
    // run it may be larger, as in 255 + 45.
    const struct {
        const char* what;
        PixelValues picture;
        std::string bytes;
    } cases[] = {
        {"one black pixel", row({{1, B}}), bytes("\x00\x01\x00")},
        {"one white pixel", row({{1, W}}), bytes("\x01")},
        {"128 is black", row({{1, 128}}), bytes("\x00\x01\x00")},
        {"129 is white", row({{1, 129}}), bytes("\x01")},
        {"127 white", row({{127, W}}), bytes("\x7F")},
        {"128 white", row({{128, W}}), bytes("\x7F\x00\x01")},
        {"300 white", row({{300, W}}), bytes("\x7F\x00\x7F\x00\x2E")},
        {"400 white", row({{400, W}}), bytes("\x7F\x00\xFF\x00\x12")},
        {"600 black", row({{600, B}}), bytes("\x00\xFF\x00\xFF\x00\x5A\x00")},
        {"255 white after a black", row({{255, W}, {1, B}}), bytes("\x00\x01\x7F\x00\x80")},
        {"254 white after a black", row({{254, W}, {1, B}}), bytes("\x00\x01\x7F\x00\x7F")},
        {"300 white, 100 black", row({{300, W}, {100, B}}), bytes("\x00\x64\xFF\x00\x2D")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(body(c.picture), c.bytes);
        EXPECT_EQ(testing::decodePrbuf(coded(c.picture)).values, blackAndWhite(c.picture).values);
    }
}

TEST(RunLength, EqualRowsFormGroupsOfAtMost128)
{
    const auto whiteRows = [](int n) {
        return rows(1, std::vector<std::vector<std::uint16_t>>(static_cast<std::size_t>(n), {255}));
    };
    // A group count is 256 less the number of rows, so 128 rows give 80, the furthest a negative
    // signed byte reaches. Row 129 stands alone without a count, while two rows left over form a
    // group of their own, FE.
    EXPECT_EQ(body(whiteRows(128)), bytes("\x80\x01\x80"));
    EXPECT_EQ(body(whiteRows(129)), bytes("\x80\x01\x80\x01"));
    EXPECT_EQ(body(whiteRows(130)), bytes("\x80\x01\x80\xFE\x01\xFE"));
    EXPECT_EQ(testing::decodePrbuf(coded(whiteRows(300))).values.size(), 300u);

    // Only neighbours group: A, B, A is three groups, A written twice (bottom row first).
    EXPECT_EQ(body(rows(2, {{255, 255}, {0, 0}, {255, 255}})), bytes("\x02\x00\x02\x00\x02"));
}

TEST(RunLength, EmptyAndLargestSides)
{
    EXPECT_EQ(coded(PixelValues{4, 0, 1, {}}), bytes("\x40\x02\x00\x04\x00\x00"));
    // Three rows of no pixels still form a group: FD is 256 - 3, with nothing between its two
    // copies.
    EXPECT_EQ(coded(PixelValues{0, 3, 1, {}}), bytes("\x40\x02\x00\x00\x00\x03\xFD\xFD"));

    const PixelValues widest = row({{65535, 255}});
    // Sides take two bytes, high byte first, so 65535 is the largest; 65536 must be refused before
    // a byte is written.
    EXPECT_EQ(coded(widest).substr(0, 6), bytes("\x40\x02\xFF\xFF\x00\x01"));
    EXPECT_EQ(testing::decodePrbuf(coded(widest)).values, widest.values);

    std::ostringstream out;
    EXPECT_THROW(Image2Rll(row({{65536, 255}}), out), base::ValueError);
    EXPECT_TRUE(out.str().empty());
}

TEST(RunLength, ColourFailsAfterTheHeaderAndAFailedWriteAtOnce)
{
    std::ostringstream out;
    // The header goes out before the colour is refused, so its 6 bytes stay in the stream.
    EXPECT_THROW(Image2Rll(Raster(2, 2, PixelMode::RGB), out), base::ValueError);
    EXPECT_EQ(out.str(), bytes("\x40\x02\x00\x02\x00\x02"));

    std::ostringstream closed;
    closed.setstate(std::ios::badbit);
    EXPECT_THROW(Image2Rll(row({{3, 255}}), closed), base::SystemError);
}

TEST(RunLength, OneBitPicturesCountAs0And255)
{
    Raster bits(10, 2, PixelMode::One); // all black
    bits.row(0)[0] = 0b1010'0000;       // top row: white, black, white, then black
    const std::string stream = [&] {
        std::ostringstream out;
        Image2Rll(bits, out);
        return out.str();
    }();
    // The bottom row is 0 white, 10 black, 0 white. The top row, from the right, is 0 white, 7
    // black, 1 white, 1 black, 1 white: ten pixels, without the six padding bits.
    EXPECT_EQ(stream.substr(6), bytes("\x00\x0A\x00"
                                      "\x00\x07\x01\x01\x01"));
    const PixelValues back = testing::decodePrbuf(stream);
    EXPECT_EQ(back.values, pixelValues(bits).values);
    EXPECT_EQ(back.values[0], 255);
}

// Image files are read as they store their pixels, never as colours.
TEST(PixelValues, FilesGiveTheirOwnNumbers)
{
    // A palette whose index 1 is black and index 200 white: the indices count, not the colours.
    std::vector<unsigned char> palette(3 * 256, 0);
    // Read as colours, the three pixels below would give 0, 255 and 0.
    palette[3 * 200] = palette[3 * 200 + 1] = palette[3 * 200 + 2] = 255;
    const PixelValues indexed = openPixelValues(
        testing::pngOf(3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {{1, 200, 129}}, palette));
    EXPECT_EQ(indexed.channels, 1);
    EXPECT_EQ(indexed.values, (std::vector<std::uint16_t>{1, 200, 129}));

    const PixelValues oneBit =
        openPixelValues(testing::pngOf(3, 1, PNG_COLOR_TYPE_GRAY, 1, true, {{1, 0, 1}}));
    EXPECT_EQ(oneBit.values, (std::vector<std::uint16_t>{255, 0, 255}));
    // 1000 does not fit a byte, so 16-bit samples must come through unscaled.
    const PixelValues deep =
        openPixelValues(testing::pngOf(2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {{1000, 100}}));
    EXPECT_EQ(deep.values, (std::vector<std::uint16_t>{1000, 100}));
    EXPECT_EQ(
        openPixelValues(testing::pngOf(1, 1, PNG_COLOR_TYPE_RGB, 8, false, {{1, 2, 3}})).channels,
        3);

    testing::GifFrame frame{2, 1, {{0, 3}}};
    // Index 0 is white and index 3 nearly so; the numbers must still be 0 and 3.
    const PixelValues gif =
        openPixelValues(testing::gifOf({255, 255, 255, 0, 0, 0, 9, 9, 9, 250, 250, 250}, {frame}));
    EXPECT_EQ(gif.values, (std::vector<std::uint16_t>{0, 3}));

    Raster grey(2, 1, PixelMode::L);
    grey.row(0)[0] = 0;
    grey.row(0)[1] = 255;
    const PixelValues jpeg = openPixelValues(testing::jpegOf(grey));
    EXPECT_EQ(jpeg.channels, 1);
    // JPEG is lossy, so the two greys are only bounded.
    EXPECT_LT(jpeg.values[0], 20);
    EXPECT_GT(jpeg.values[1], 235);

    EXPECT_THROW(openPixelValues("GIF89a-broken"), base::ValueError);
    EXPECT_THROW(openPixelValues("plain text"), base::ValueError);
}

// A bitmap of 1 bit: 2 x 1 pixels, its colour table given as two BGR0 entries.
std::string oneBitBmp(const std::string& table, unsigned char bits)
{
    // The header's sizes are fixed: the pixels start at 0x3E = 62, after 14 + 40 header bytes and
    // a table of 8, so `table` must be exactly 8 bytes long.
    std::string file = bytes("BM\x42\x00\x00\x00\x00\x00\x00\x00\x3E\x00\x00\x00"
                             "\x28\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x01\x00"
                             "\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                             "\x02\x00\x00\x00\x00\x00\x00\x00");
    file += table;
    file += std::string{static_cast<char>(bits), 0, 0, 0};
    return file;
}

TEST(PixelValues, AOneBitBitmapInBlackAndWhiteCountsAsOneBit)
{
    const std::string blackWhite = bytes("\x00\x00\x00\x00\xFF\xFF\xFF\x00");
    EXPECT_EQ(openPixelValues(oneBitBmp(blackWhite, 0b0100'0000)).values,
              (std::vector<std::uint16_t>{0, 255}));
    // With white first in the table, the same bits are no longer taken as 0 and 255; the plain
    // indices 0 and 1 come back.
    const std::string other = bytes("\xFF\xFF\xFF\x00\x00\x00\x00\x00");
    EXPECT_EQ(openPixelValues(oneBitBmp(other, 0b0100'0000)).values,
              (std::vector<std::uint16_t>{0, 1}));
}

TEST(RllConvert, CodesAFileAndMakesNoOutputForDataOfNoPicture)
{
    testing::TempDir dir;
    const std::string in =
        dir.write("in.png", testing::pngOf(3, 3, PNG_COLOR_TYPE_GRAY, 8, false,
                                           {{200, 200, 200}, {0, 255, 0}, {10, 129, 128}}));
    const std::string out = dir / "out.prn";
    RllConvert(in, out);
    std::ifstream back(out, std::ios::binary);
    std::ostringstream content;
    content << back.rdbuf();
    EXPECT_EQ(content.str(), bytes("\x40\x02\x00\x03\x00\x03\xFE\x00\x01\x01\x01\x00\xFE\x03"));

    // A colour picture opens, so its output is made and keeps the header it got.
    const std::string colour = dir / "colour.prn";
    EXPECT_THROW(RllConvert(dir.write("colour.png", testing::pngOf(1, 1, PNG_COLOR_TYPE_RGB, 8,
                                                                   false, {{1, 2, 3}})),
                            colour),
                 base::ValueError);
    EXPECT_EQ(std::filesystem::file_size(colour), 6u);

    const std::string none = dir / "none.prn";
    // This input is refused before the output is made, so no file may be left behind.
    EXPECT_THROW(RllConvert(dir.write("bad.png", "not an image"), none), base::ValueError);
    EXPECT_FALSE(std::ifstream(none).good());

    // A PNG that ends early opens as a PNG: its output is made and stays empty.
    const std::string png = testing::pngOf(3, 3, PNG_COLOR_TYPE_GRAY, 8, false,
                                           {{200, 200, 200}, {0, 255, 0}, {10, 129, 128}});
    const std::string empty = dir / "empty.prn";
    // Half the file keeps the signature but loses later data. The stream's header is not written
    // until the pixels are read, hence a size of 0 and not 6.
    EXPECT_THROW(RllConvert(dir.write("short.png", png.substr(0, png.size() / 2)), empty),
                 base::ValueError);
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

} // namespace
} // namespace dravo::image
