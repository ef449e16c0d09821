/*
 * Checks raster sizing, one-bit reduction, resampling, PNG coding, mode conversion and palettes by
 * comparing output pixels with expected values. Small pictures have results worked out by hand;
 * larger ones are judged by a plain reimplementation, by stored digests or by the `file` program.
 * `filled` and `noise` build inputs, and `bytes` spells expected pixels, zeros included.
 * Random-looking inputs come from generators with a fixed seed, so a mismatch repeats on the next
 * run.
 */
#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"
#include "image/convert.h"
#include "image/one_bit.h"
#include "image/palette.h"
#include "image/png_reader.h"
#include "image/png_writer.h"
#include "image/resample.h"
#include "support/decoders.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace dravo::image {
namespace {

Raster filled(int w, int h, PixelMode mode, std::uint8_t value)
{
    Raster r(w, h, mode);
    for (int y = 0; y < h; ++y)
        std::fill(r.row(y), r.row(y) + r.stride(), value);
    return r;
}

// A literal of bytes, zeros included.
template <std::size_t N>
std::string bytes(const char (&literal)[N])
{
    // The length is passed because a constructor given only the pointer would stop at the first
    // zero; N - 1 leaves out the literal's closing zero.
    return std::string(literal, N - 1);
}

TEST(Raster, SizesAreCheckedAndOneBitRowsArePackedToWholeBytes)
{
    // 301 bits fill 37 bytes and 5 bits of another, hence 38.
    EXPECT_EQ(Raster(301, 2, PixelMode::One).stride(), 38u);
    EXPECT_EQ(Raster(3, 2, PixelMode::RGBA).stride(), 12u);
    EXPECT_EQ(Raster(3, 2, PixelMode::RGB).stride(), 9u);
    EXPECT_EQ(Raster(3, 2, PixelMode::LA).stride(), 6u);
    EXPECT_EQ(Raster(3, 2, PixelMode::LA).bytes().size(), 12u);
    EXPECT_THROW(Raster(0, 5, PixelMode::L), base::ValueError);
    EXPECT_THROW(Raster(5, -1, PixelMode::L), base::ValueError);
    // At four bytes a pixel this asks for 40,000,000,000 bytes, more than 32 bits can count, so
    // the size must be refused without overflowing first.
    EXPECT_THROW(Raster(100'000, 100'000, PixelMode::RGBA), base::ValueError);
}

TEST(OneBit, ThresholdCutsAbove128AndTheBitsRunHighestFirst)
{
    Raster grey(10, 1, PixelMode::L);
    const std::uint8_t values[] = {0, 127, 128, 129, 255, 200, 10, 128, 129, 0};
    std::copy(std::begin(values), std::end(values), grey.row(0));
    const Raster bits = thresholdToOneBit(grey);
    // 128 itself stays black: the first eight values give 0, 0, 0, 1, 1, 1, 0, 0. The last two
    // give 1 and 0 at the top of the second byte, whose six spare bits must be zero.
    EXPECT_EQ(bits.row(0)[0], 0b0001'1100);
    EXPECT_EQ(bits.row(0)[1], 0b1000'0000);
}

TEST(OneBit, DitheringKeepsTheAverageOfEveryGrey)
{
    for (int level : {0, 32, 128, 200, 255}) {
        const Raster bits =
            ditherToOneBit(filled(64, 64, PixelMode::L, static_cast<std::uint8_t>(level)));
        int white = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                white += bits.bit(x, y);
        EXPECT_NEAR(white / 4096.0, level / 255.0, 0.02) << level;
    }
}

// Floyd-Steinberg written plainly, one pixel after the other, in the sixteenths and with the
// rounding and clamping that `ditherToOneBit` documents: the judge of its fast paths.
Raster plainDither(const Raster& grey)
{
    const int w = grey.width();
    Raster out(w, grey.height(), PixelMode::One);
    // Pixel x keeps its incoming error at index x + 1. The extra cell on each side takes what
    // spills past the row's ends and is never read, so the loop needs no special case for the
    // first or last pixel.
    std::vector<int> here(static_cast<std::size_t>(w) + 2), below(here.size());
    for (int y = 0; y < grey.height(); ++y) {
        // After the swap this buffer still holds the errors of the row just finished.
        std::fill(below.begin(), below.end(), 0);
        for (int x = 0; x < w; ++x) {
            // Errors are in sixteenths, so the grey is scaled up and 8 is added to round to
            // nearest. A grey of 100 with nothing carried gives 1608 >> 4 = 100, black with error
            // 100; an equal right neighbour then receives 700 and gives 2308 >> 4 = 144, white
            // with error -111.
            const int v = std::clamp((grey.row(y)[x] * 16 + 8 + here[x + 1]) >> 4, 0, 255);
            const bool white = v > 128;
            const int error = v - (white ? 255 : 0);
            // The shares 7, 3, 5 and 1 add up to 16, so the whole error is handed on, apart from
            // what falls off the edges.
            here[x + 2] += 7 * error;
            below[x] += 3 * error;
            below[x + 1] += 5 * error;
            below[x + 2] += error;
            // Bits are only set, never cleared, which relies on a new raster being all black.
            // Pixel 10 is bit 0x20 of byte 1.
            if (white)
                out.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        std::swap(here, below);
    }
    return out;
}

TEST(OneBit, DitheringMatchesPlainFloydSteinbergOnLabelsAndNoise)
{
    // Label-like rows (paper, ink, grey edges, runs that start anywhere) and noise, at widths
    // around the eight-pixel runs and heights around the row pairs.
    for (auto [w, h] : {std::pair(1, 5), std::pair(2, 1), std::pair(9, 4), std::pair(37, 7),
                        std::pair(203, 64), std::pair(800, 3)}) {
        Raster label(w, h, PixelMode::L), noise(w, h, PixelMode::L);
        unsigned seed = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                noise.row(y)[x] = static_cast<std::uint8_t>(seed >> 16);
                // Bands are 13 pixels wide and shift every 5 rows, so their edges fall at varying
                // places within the eight-pixel runs. In row 0, ink starts at x = 39 and the grey
                // ramp at x = 65, with 455 mod 256 = 199.
                const int band = (x / 13 + y / 5) % 6;
                label.row(y)[x] = band < 3 ? 255 : band < 5 ? 0 : static_cast<std::uint8_t>(x * 7);
            }
        for (const Raster* grey : {&label, &noise})
            EXPECT_EQ(ditherToOneBit(*grey).bytes(), plainDither(*grey).bytes())
                << w << " x " << h << (grey == &label ? " label" : " noise");
    }
}

TEST(OneBit, DitheringIsCausalWhicheverWayTheRowsAreWalked)
{
    // Error flows only right and down, so the first rows of a picture dither alike whatever
    // follows them: heights 1 to 7 cross rows done in pairs with rows done alone.
    Raster tall(37, 7, PixelMode::L);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 37; ++x)
            tall.row(y)[x] = static_cast<std::uint8_t>((x * 53 + y * 91 + x * y * 7) % 256);
    const Raster whole = ditherToOneBit(tall);
    for (int h = 1; h < 7; ++h) {
        Raster top(37, h, PixelMode::L);
        // One copy covers all h rows, since both rasters are 37 wide and share a stride; for h = 3
        // it takes 111 bytes.
        std::copy(tall.row(0), tall.row(0) + top.bytes().size(), top.row(0));
        const std::string bits = ditherToOneBit(top).bytes();
        // A one-bit row of 37 pixels takes 5 bytes, so h = 3 compares the first 15 of 35.
        EXPECT_EQ(bits, whole.bytes().substr(0, bits.size())) << h;
    }
}

TEST(OneBit, InvertLeavesAlphaAndColourBecomesBgraSwapped)
{
    const std::uint8_t bgra[] = {10, 20, 30, 40, 1, 2, 3, 4};
    Raster rgba(2, 1, PixelMode::RGBA);
    std::copy(std::begin(bgra), std::end(bgra), rgba.data());
    // Red and blue trade places while green and alpha stay: 10, 20, 30, 40 becomes 30, 20, 10, 40.
    bgraToRgba(rgba);
    EXPECT_EQ(rgba.bytes(), std::string("\x1e\x14\x0a\x28\x03\x02\x01\x04", 8));
    Raster rgb(2, 2, PixelMode::RGB);
    EXPECT_THROW(bgraToRgba(rgb), base::ValueError);
    invert(rgba);
    EXPECT_EQ(rgba.row(0)[0], 255 - 30);
    EXPECT_EQ(rgba.row(0)[3], 40);
    EXPECT_EQ(toGrey(filled(2, 2, PixelMode::RGBA, 255)).row(1)[1], 255);
    Raster greyAlpha(1, 1, PixelMode::LA);
    greyAlpha.row(0)[0] = 10;
    greyAlpha.row(0)[1] = 20;
    invert(greyAlpha);
    EXPECT_EQ(greyAlpha.bytes(), bytes("\xf5\x14"));
}

TEST(Resample, BoxAveragesWholeBlocksAndLanczosKeepsFlatAreasFlat)
{
    Raster grey(4, 2, PixelMode::L);
    const std::uint8_t top[] = {0, 255, 100, 100}, bottom[] = {255, 0, 100, 104};
    std::copy(std::begin(top), std::end(top), grey.row(0));
    std::copy(std::begin(bottom), std::end(bottom), grey.row(1));
    // The left block holds 0, 255, 255 and 0; the right one sums to 404, which averages 101.
    const Raster half = resize(grey, 2, 1, Filter::Box);
    EXPECT_EQ(half.row(0)[0], 128); // 127.5 rounded
    EXPECT_EQ(half.row(0)[1], 101);

    // Lanczos has negative weights, so a flat picture stays flat only if the weights of each
    // output pixel sum to one and the result is rounded: 76.99 cut short would show as 76.
    const Raster flat = resize(filled(800, 400, PixelMode::RGBA, 77), 200, 100, Filter::Lanczos3);
    ASSERT_EQ(flat.width(), 200);
    for (std::size_t i = 0; i < flat.bytes().size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(flat.bytes()[i]), 77);
    // A reduction by 4 of a hard edge reaches the far side only within the widened kernel.
    Raster edge = filled(400, 4, PixelMode::L, 0);
    for (int y = 0; y < 4; ++y)
        std::fill(edge.row(y) + 200, edge.row(y) + 400, 255);
    // The edge lies between output pixels 49 and 50, which cover source columns 196 to 199 and 200
    // to 203. Pixels 10 and 90 are centred near columns 42 and 362, far beyond the kernel's reach
    // of 12, so they must be exact.
    const Raster small = resize(edge, 100, 1, Filter::Lanczos3);
    EXPECT_EQ(small.row(0)[10], 0);
    EXPECT_EQ(small.row(0)[90], 255);
    EXPECT_GT(small.row(0)[50], 64);
    EXPECT_LT(small.row(0)[49], 192);
    EXPECT_THROW(resize(Raster(8, 8, PixelMode::One), 4, 4, Filter::Box), base::ValueError);
}

TEST(Resample, BicubicKeepsFlatAreasAndSteepensAnEdge)
{
    const Raster flat = resize(filled(7, 5, PixelMode::L, 90), 232, 88, Filter::Bicubic);
    for (std::size_t i = 0; i < flat.bytes().size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(flat.bytes()[i]), 90);
    // Enlarged, a step overshoots a little on both sides (clamped to the byte range) and
    // stays monotonic through its middle; reduced, every source pixel counts.
    Raster step = filled(4, 1, PixelMode::L, 50);
    std::fill(step.row(0) + 2, step.row(0) + 4, 200);
    // Each source pixel becomes four, so the step lies between output pixels 7 and 8. Pixel 4 is
    // centred at 1.125 in the source, where the bright pixel centred at 2.5 has a negative weight
    // and pulls the result below 50. Pixel 0, at 0.125, is more than two source pixels away from
    // it and keeps exactly 50.
    const Raster wide = resize(step, 16, 1, Filter::Bicubic);
    EXPECT_LT(wide.row(0)[4], 50);
    EXPECT_GT(wide.row(0)[11], 200);
    EXPECT_LT(wide.row(0)[7], wide.row(0)[8]);
    EXPECT_EQ(wide.row(0)[0], 50);
    Raster edge = filled(400, 1, PixelMode::L, 0);
    std::fill(edge.row(0) + 200, edge.row(0) + 400, 255);
    const Raster small = resize(edge, 100, 1, Filter::Bicubic);
    EXPECT_EQ(small.row(0)[10], 0);
    EXPECT_EQ(small.row(0)[90], 255);
    EXPECT_GT(small.row(0)[50], 127);
}

// Noise with flat runs and hard edges, as labels have; the same bytes on every run.
Raster noise(int w, int h, PixelMode mode)
{
    Raster r(w, h, mode);
    // The digests in the next test depend on this sequence, so changing the seed, the formula or
    // the loop order changes them all.
    unsigned state = 12345;
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < r.stride(); ++i) {
            state = state * 1103515245u + 12345u;
            const unsigned v = (state >> 16) & 0xFF;
            // Runs are counted in bytes, not pixels, and shift every 5 rows. One run in three
            // keeps the raw byte; the others are cut to 0 or 255.
            const bool plain = (i / 7 + static_cast<std::size_t>(y) / 5) % 3 == 0;
            r.row(y)[i] = static_cast<std::uint8_t>(plain ? v : (v > 128 ? 255 : 0));
        }
    return r;
}

TEST(Resample, EveryFilterAndModeGivesTheBytesItAlwaysHas)
{
    // Previews, printers and the converter keep their pictures byte for byte only while each
    // sum adds its taps in the same order, however the passes are arranged for speed. Odd
    // sizes reach the pixels left over beside the vector loops.
    struct Case {
        int w, h;
        PixelMode mode;
        int toW, toH;
        Filter filter;
        const char* sha256;
    };
    // The cases mix reductions and enlargements, and in each the height ratio is not whole, so the
    // weights differ from one output row to another.
    for (const Case& c : {
             Case{203, 61, PixelMode::RGBA, 50, 15, Filter::Lanczos3,
                  "04fdee02a2e013f5b1e35106d93f5591b270098ed7f901053ee1eb57f081202f"},
             Case{120, 80, PixelMode::RGBA, 61, 39, Filter::Lanczos3,
                  "472192a63fc339331053aeae8383a4e389c39b7f718d690c75274501da1441f9"},
             Case{90, 45, PixelMode::RGB, 45, 22, Filter::Lanczos3,
                  "65c91483581acc84ea4e550d59fb70eb8a88ed417ea0e1c3fb151eadc0964732"},
             Case{64, 33, PixelMode::L, 16, 9, Filter::Box,
                  "b178a22a2f412c6b673cb5dd1757be5220749cffdb2645f2f8bae53d9705d974"},
             Case{37, 23, PixelMode::LA, 111, 70, Filter::Bicubic,
                  "69a6d44bb2bfa5a7a3391968b38dc70d86e47dcbd8e74bd9b5dafda3f0d5e314"},
             Case{13, 7, PixelMode::RGBA, 53, 29, Filter::Lanczos3,
                  "0c500e5d8c8335f5c68a5632d71ebf0f2ba29447d5794b7b59abf51896bc5a30"},
         }) {
        const Raster r = resize(noise(c.w, c.h, c.mode), c.toW, c.toH, c.filter);
        EXPECT_EQ(base::toHex(base::sha256(r.bytes())), c.sha256)
            << c.w << " x " << c.h << " to " << c.toW;
    }
}

TEST(Png, EveryModeRoundTripsAndAnIndependentReaderAgreesOnDepth)
{
    testing::TempDir dir;
    struct Case {
        PixelMode mode;
        const char* described;
    };
    for (Case c :
         {Case{PixelMode::RGBA, "8-bit/color RGBA"}, Case{PixelMode::RGB, "8-bit/color RGB"},
          Case{PixelMode::LA, "8-bit gray+alpha"}, Case{PixelMode::L, "8-bit grayscale"},
          Case{PixelMode::One, "1-bit grayscale"}}) {
        Raster r(37, 5, c.mode);
        // Only the middle row is filled. In one-bit mode byte 4 is 148, whose low three bits lie
        // past pixel 36, so the padding is not zero here.
        for (std::size_t i = 0; i < r.stride(); ++i)
            r.row(2)[i] = static_cast<std::uint8_t>(i * 37);
        for (const PngEffort effort : {PngEffort::Small, PngEffort::Fast}) {
            const std::string png = writePng(r, effort);
            const testing::Decoded judged =
                testing::runProgram({"file", "-b", dir.write("p.png", png)});
            EXPECT_NE(judged.output.find(std::string("37 x 5, ") + c.described), std::string::npos)
                << judged.output;
            const Raster back = readPng(png);
            // The reader widens one-bit pictures to grey, so the bytes cannot be compared
            // directly; a pixel must be 255 exactly where its bit was set.
            if (c.mode == PixelMode::One) {
                ASSERT_EQ(back.mode(), PixelMode::L);
                for (int x = 0; x < 37; ++x)
                    EXPECT_EQ(back.row(2)[x] == 255, r.bit(x, 2)) << x;
            } else {
                EXPECT_EQ(back.mode(), c.mode);
                EXPECT_EQ(back.bytes(), r.bytes());
            }
        }
    }
    EXPECT_THROW(readPng("\x89PNG but broken"), base::ValueError);
    EXPECT_FALSE(isPng("\x89PNG"));
}

TEST(Png, PalettesBecomeColourAndATransparencyChunkAlpha)
{
    // 2 x 1 pixels of palette entries 0 (red) and 1 (blue); the transparency chunk makes the
    // blue one half transparent.
    const std::string head =
        bytes("\x89PNG\r\n\x1a\n"
              "\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\x03\0\0\0\xc3\xfc\x8f\xb8"
              "\0\0\0\x06PLTE\xff\0\0\0\0\xff\x6c\xa1\xfd\x8e");
    // Kept apart so that the same picture can be read with and without it. PNG wants this chunk
    // after the palette and before the image data, which is where it is joined in below.
    const std::string transparency = bytes("\0\0\0\x02tRNS\xff\x80\x08\x0f\xb3\x6a");
    const std::string tail =
        bytes("\0\0\0\x0bIDAT\x78\xda\x63\x60\x60\x04\0\0\x04\0\x02\x2c\xde\x48"
              "\xad\0\0\0\0IEND\xae\x42\x60\x82");
    const Raster opaque = readPng(head + tail);
    ASSERT_EQ(opaque.mode(), PixelMode::RGB);
    EXPECT_EQ(opaque.bytes(), bytes("\xff\0\0\0\0\xff"));
    const Raster seeThrough = readPng(head + transparency + tail);
    ASSERT_EQ(seeThrough.mode(), PixelMode::RGBA);
    EXPECT_EQ(seeThrough.bytes(), bytes("\xff\0\0\xff\0\0\xff\x80"));
}

TEST(Convert, BetweenEveryByteMode)
{
    // One pixel of each mode, and what it becomes in each other mode.
    struct Case {
        PixelMode from;
        // A value holding a zero byte goes through `bytes`; a plain literal would be cut short
        // there.
        std::string pixel;
        PixelMode to;
        std::string expected;
    };
    // Grey weighs the channels: 0x97 is 151, which fits 0.299 * 255 + 0.587 * 128 = 151.4. Alpha
    // is dropped, not blended, when the target has none, and a source without alpha gets 0xff.
    const Case cases[] = {
        {PixelMode::RGBA, bytes("\xff\x80\x00\x40"), PixelMode::L, "\x97"},
        {PixelMode::RGBA, bytes("\xff\x80\x00\x40"), PixelMode::LA, "\x97\x40"},
        {PixelMode::RGBA, bytes("\xff\x80\x00\x40"), PixelMode::RGB, bytes("\xff\x80\0")},
        {PixelMode::RGB, "\x10\x20\x30", PixelMode::RGBA, "\x10\x20\x30\xff"},
        {PixelMode::RGB, "\x10\x20\x30", PixelMode::L, "\x1d"},
        {PixelMode::LA, "\x50\x07", PixelMode::RGBA, "\x50\x50\x50\x07"},
        {PixelMode::LA, "\x50\x07", PixelMode::L, "\x50"},
        {PixelMode::L, "\x50", PixelMode::RGB, "\x50\x50\x50"},
        {PixelMode::L, "\x50", PixelMode::LA, "\x50\xff"},
        {PixelMode::L, "\x50", PixelMode::L, "\x50"},
    };
    for (const Case& c : cases) {
        Raster one(1, 1, c.from);
        std::copy(c.pixel.begin(), c.pixel.end(), one.row(0));
        const Raster out = convert(one, c.to);
        EXPECT_EQ(out.mode(), c.to);
        EXPECT_EQ(out.bytes(), c.expected)
            << static_cast<int>(c.from) << " to " << static_cast<int>(c.to);
    }
    // The ninth pixel needs a second byte, of which one bit counts; the result must have nine
    // bytes, not sixteen.
    Raster bits(9, 1, PixelMode::One);
    bits.row(0)[0] = 0b0100'0000;
    bits.row(0)[1] = 0b1000'0000;
    const Raster grey = convert(bits, PixelMode::L);
    EXPECT_EQ(grey.bytes(), bytes("\0\xff\0\0\0\0\0\0\xff"));
    EXPECT_THROW(convert(grey, PixelMode::One), base::ValueError);
    EXPECT_THROW(convert(Raster(), PixelMode::L), base::ValueError);
}

TEST(Palette, FewColoursStayExactAndManyAreDiffusedOverTheCube)
{
    Raster few(3, 1, PixelMode::RGBA);
    // The first and third pixels differ only in alpha and must still share one entry, as the
    // palette holds colours without alpha.
    const std::uint8_t pixels[] = {10, 20, 30, 255, 200, 0, 0, 255, 10, 20, 30, 0};
    std::copy(std::begin(pixels), std::end(pixels), few.row(0));
    const PalettePicture exact = toPalette(few);
    ASSERT_EQ(exact.colours.size(), 2u);
    EXPECT_EQ(exact.indices.row(0)[0], exact.indices.row(0)[2]);
    const auto& first = exact.colours[exact.indices.row(0)[0]];
    EXPECT_EQ(first, (std::array<std::uint8_t, 3>{10, 20, 30}));
    const Raster back = readPng(writePng(exact));
    EXPECT_EQ(back.mode(), PixelMode::RGB);
    EXPECT_EQ(back.row(0)[3], 200);

    // 64 x 64 greys of 1024 colours: the cube's 216 entries, and every 8 x 8 block keeps its
    // average lightness.
    Raster many(64, 64, PixelMode::RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Red follows x and green follows y, so no two pixels share a colour, and no value
            // passes 252.
            std::uint8_t* p = many.row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>((x + y) * 2);
        }
    const PalettePicture cube = toPalette(many);
    ASSERT_EQ(cube.colours.size(), 216u);
    for (int by = 0; by < 64; by += 8)
        for (int bx = 0; bx < 64; bx += 8) {
            double want = 0, got = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    // Only red is summed. In the blocks at bx = 8 it runs from 32 to 60 and
                    // averages 46, and the chosen entries must average within 12 of that.
                    want += many.row(y)[3 * x];
                    got += cube.colours[cube.indices.row(y)[x]][0];
                }
            EXPECT_NEAR(got / 64, want / 64, 12) << bx << "," << by;
        }
    EXPECT_THROW(toPalette(Raster(1, 1, PixelMode::One)), base::ValueError);
}

} // namespace
} // namespace dravo::image
