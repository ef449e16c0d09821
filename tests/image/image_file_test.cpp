/*
 * Checks how picture files are recognised and decoded, and how SVG drawings become PDF. Small
 * files are put together in memory, byte by byte or by the support helpers, passed to openImage,
 * and the resulting format, size and pixels are compared. The SVG tests call renderSvg and look at
 * its PDF, its error texts and what it takes from outside the document. The last ones compare it
 * with renderSvgHere, drive it past time and memory limits, and count child processes to see that
 * none is left.
 */
#include "base/error.h"
#include "base/text.h"
#include "base/work_watch.h"
#include "image/image_file.h"
#include "image/png_writer.h"
#include "image/svg_drawing.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <thread>

namespace dravo::image {
namespace {

using testing::cmykJpeg;
using testing::gifOf;
using testing::jpegOf;
using testing::pngOf;

// Low byte first, as bitmap and icon files store numbers: 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped.
std::string le16(unsigned v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

// The low half goes first, so 0x00FF0000 is written as 00 00 FF 00.
std::string le32(unsigned v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

/// A bitmap file around an information header of 40 bytes and what follows it.
std::string bmpFile(int width, int height, int bits, unsigned compression, const std::string& table,
                    const std::string& pixels)
{
    // The fields add up to the 40 bytes announced in the first one. A palette entry takes four
    // bytes, hence the table size divided by 4 as the colour count.
    const std::string info = le32(40) + le32(static_cast<unsigned>(width)) +
                             le32(static_cast<unsigned>(height)) + le16(1) +
                             le16(static_cast<unsigned>(bits)) + le32(compression) +
                             le32(static_cast<unsigned>(pixels.size())) + le32(2835) + le32(2835) +
                             le32(static_cast<unsigned>(table.size() / 4)) + le32(0);
    // Pixels start after the file header of 14 bytes, the information header and the palette: 14 +
    // 40 + 8 = 62 for a table of two colours.
    const auto offset = static_cast<unsigned>(14 + info.size() + table.size());
    return "BM" + le32(offset + static_cast<unsigned>(pixels.size())) + le32(0) + le32(offset) +
           info + table + pixels;
}

// The channels are widened to unsigned so that a failed comparison prints numbers and not
// characters. x and y must lie inside the raster, as nothing is checked here.
std::vector<unsigned> pixelOf(const Raster& r, int x, int y)
{
    const std::uint8_t* p = r.row(y) + static_cast<std::ptrdiff_t>(x) * r.channels();
    return std::vector<unsigned>(p, p + r.channels());
}

// For lossy formats, where a channel may be off by a little. The size check leaves only this
// helper when it fails; the calling test goes on. The values are compared as int because 198 - 200
// would wrap around in unsigned.
void expectNear(const std::vector<unsigned>& got, const std::vector<unsigned>& want, unsigned by)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i])),
                  static_cast<int>(by))
            << "channel " << i << ": " << got[i] << " for " << want[i];
}

// 40 by 20 units come to 30 by 15 points, the size expected below.
const char* kSvg = R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20"/></svg>)";

TEST(OpenImage, TellsEveryFormatByContentWithItsNaturalSize)
{
    Raster rgb(6, 4, PixelMode::RGB);
    // An icon file of one entry: 6 bytes of header and 16 of directory, so the embedded PNG starts
    // at byte 22. The picture's length is still 0 here.
    const std::string ico = le16(0) + le16(1) + le16(1) + std::string("\x06\x04\x00\x00", 4) +
                            le16(1) + le16(32) + le32(0) + le32(22) + writePng(rgb);
    std::string sizedIco = ico;
    // The length field sits 8 bytes into the directory entry, at 6 + 8 = 14. It can only be filled
    // in once the PNG's size is known, as everything after byte 22.
    sizedIco.replace(14, 4, le32(static_cast<unsigned>(ico.size() - 22)));
    struct Case {
        std::string data;
        const char* format;
        double width, height;
    };
    // The GIF and the BMP have sizes of their own, so a result carried over from the 6 by 4 raster
    // would show. The bitmap's single row is 2 x 3 = 6 bytes, padded to 8 because rows end on a
    // multiple of four.
    for (
        const Case& c : {
            Case{writePng(rgb), "PNG", 6, 4},
            Case{jpegOf(rgb), "JPEG", 6, 4},
            Case{gifOf({0, 0, 0, 255, 255, 255}, {{3, 2, {{0, 1, 0}, {1, 0, 1}}}}), "GIF", 3, 2},
            Case{bmpFile(2, 1, 24, 0, "", std::string(8, '\x10')), "BMP", 2, 1},
            Case{sizedIco, "ICO", 6, 4},
            // 96 units make an inch of 72 points.
            Case{kSvg, "SVG", 30, 15},
            Case{
                R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 48"/>)",
                "SVG", 72, 36},
        }) {
        const ImageFile opened = openImage(c.data);
        EXPECT_EQ(opened.format, c.format);
        EXPECT_DOUBLE_EQ(opened.width, c.width) << c.format;
        EXPECT_DOUBLE_EQ(opened.height, c.height) << c.format;
        // An SVG has no raster: its pixels stay empty, while the other formats must deliver some.
        EXPECT_EQ(opened.pixels.empty(), opened.format == "SVG") << c.format;
    }
    // Nothing at all, plain text, SVG without an XML declaration, and a correct PNG signature with
    // rubbish behind it all end in the same error type.
    for (const std::string& bad : {std::string(), std::string("hello"), std::string("<svg/>"),
                                   std::string("\x89PNG\r\n\x1a\n broken")})
        EXPECT_THROW(openImage(bad), base::ValueError) << bad;
}

TEST(OpenImage, PngOfEveryDepthAndInterlacing)
{
    // Sixteen bits are cut to eight, one bit widens to 0 and 255, and an
    // interlaced file comes out in row order.
    const Raster deep =
        openImage(pngOf(3, 1, PNG_COLOR_TYPE_GRAY, 16, false, {{0x0000, 0x8080, 0xFFFF}})).pixels;
    EXPECT_EQ(deep.mode(), PixelMode::L);
    // The length is given because the text starts with a NUL, which would otherwise end it. 0x8080
    // keeps its upper byte, 0x80.
    EXPECT_EQ(deep.bytes(), std::string("\0\x80\xff", 3));

    // Every sample gets a value of its own, up to 80 x 3 + 2 = 242, which still fits a byte. A
    // pixel put in the wrong place by the interlacing passes is thus noticed.
    std::vector<std::vector<unsigned>> rows;
    for (unsigned y = 0; y < 9; ++y) {
        rows.emplace_back();
        for (unsigned x = 0; x < 9; ++x)
            for (unsigned c = 0; c < 3; ++c)
                rows.back().push_back((y * 9 + x) * 3 + c);
    }
    const Raster interlaced = openImage(pngOf(9, 9, PNG_COLOR_TYPE_RGB, 8, true, rows)).pixels;
    ASSERT_EQ(interlaced.mode(), PixelMode::RGB);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(interlaced.row(y)[3 * x], (y * 9 + x) * 3) << x << "," << y;

    const Raster oneBit = openImage(pngOf(3, 1, PNG_COLOR_TYPE_GRAY, 1, true, {{1, 0, 1}})).pixels;
    EXPECT_EQ(oneBit.bytes(), std::string("\xff\0\xff", 3));
}

TEST(OpenImage, JpegBaselineProgressiveAndAdobeCmyk)
{
    // One flat colour, so that JPEG's losses stay within the small tolerance used below.
    Raster rgb(16, 16, PixelMode::RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            rgb.row(y)[3 * x] = 200;
            rgb.row(y)[3 * x + 1] = 40;
            rgb.row(y)[3 * x + 2] = 90;
        }
    for (bool progressive : {false, true}) {
        const ImageFile opened = openImage(jpegOf(rgb, progressive));
        ASSERT_EQ(opened.pixels.mode(), PixelMode::RGB);
        expectNear(pixelOf(opened.pixels, 7, 9), {200, 40, 90}, 3);
        EXPECT_EQ(opened.jpeg.components, 3);
    }
    // Full cyan ink and nothing else is cyan light; half black halves every channel.
    const ImageFile cyan = openImage(cmykJpeg(8, 8, 255, 0, 0, 0));
    EXPECT_TRUE(cyan.jpeg.adobe);
    EXPECT_EQ(cyan.jpeg.components, 4);
    expectNear(pixelOf(cyan.pixels, 3, 3), {0, 255, 255}, 2);
    // Black ink of 128 out of 255 leaves 255 - 128 = 127 in each channel.
    expectNear(pixelOf(openImage(cmykJpeg(8, 8, 0, 0, 0, 128)).pixels, 3, 3), {127, 127, 127}, 2);

    // A cut file and a damaged one are errors, never the end of the process.
    const std::string whole = jpegOf(rgb, true);
    EXPECT_THROW(openImage(whole.substr(0, whole.size() / 2)), base::ValueError);
    std::string damaged = whole;
    // FF C4 introduces a Huffman table. With the marker overwritten, the decoder meets table data
    // where it expects a marker.
    damaged.replace(damaged.find("\xFF\xC4"), 2, "\xFF\x01");
    EXPECT_THROW(openImage(damaged), base::ValueError);
}

TEST(OpenImage, GifFirstFrameWithItsTransparencyAndInterlacing)
{
    // Nine rows are enough for all four interlacing passes to hold at least one row: 0 and 8, then
    // 4, then 2 and 6, then the odd ones. Colour 2 is the transparent one.
    testing::GifFrame first{2, 9, {}, true, 2};
    for (int y = 0; y < 9; ++y)
        first.rows.push_back({y % 2, 2});
    // The second frame is blue throughout and opaque. Had it been drawn, the even rows would not
    // be red and the right column would not be transparent.
    const testing::GifFrame second{2, 9, std::vector<std::vector<int>>(9, {1, 1})};
    const std::string gif = gifOf({255, 0, 0, 0, 0, 255, 0, 255, 0}, {first, second});
    const ImageFile opened = openImage(gif);
    ASSERT_EQ(opened.pixels.mode(), PixelMode::RGBA);
    for (int y = 0; y < 9; ++y) {
        EXPECT_EQ(pixelOf(opened.pixels, 0, y), (y % 2 ? std::vector<unsigned>{0, 0, 255, 255}
                                                       : std::vector<unsigned>{255, 0, 0, 255}))
            << y;
        // Only the alpha is checked, as the colour beneath a transparent pixel is left open.
        EXPECT_EQ(pixelOf(opened.pixels, 1, y)[3], 0u) << y;
    }
    // A file that lacks its last 12 bytes is refused as a whole; no partial picture is returned.
    EXPECT_THROW(openImage(gif.substr(0, gif.size() - 12)), base::ValueError);
}

TEST(OpenImage, BitmapsOfPalettesMasksAndRunLengthsAndIcons)
{
    // Eight bits through a palette of red and blue, bottom row first.
    const std::string table = std::string("\0\0\xff\0\xff\0\0\0", 8);
    // Palette entries are stored as blue, green, red and an unused byte, so entry 0 is red and
    // entry 1 blue. Each row of two indices is filled up to four bytes, and the first stored row,
    // 0 1, ends up at y = 1.
    const Raster palette =
        openImage(bmpFile(2, 2, 8, 0, table, std::string("\0\1\0\0\1\0\0\0", 8))).pixels;
    EXPECT_EQ(pixelOf(palette, 0, 1), (std::vector<unsigned>{255, 0, 0}));
    EXPECT_EQ(pixelOf(palette, 1, 1), (std::vector<unsigned>{0, 0, 255}));
    EXPECT_EQ(pixelOf(palette, 0, 0), (std::vector<unsigned>{0, 0, 255}));

    // Run-length coding: three of blue, end of line, one literal red, end of bitmap.
    const Raster runs =
        openImage(bmpFile(3, 2, 8, 1, table, std::string("\3\1\0\0\0\3\0\1\1\0\0\0\0\1", 14)))
            .pixels;
    // The run 3 1 fills the bottom row. After the line end, 0 3 announces three literal indices, 0
    // 1 1, with one byte of padding to an even count, so the top row reads red, blue, blue.
    EXPECT_EQ(pixelOf(runs, 2, 1), (std::vector<unsigned>{0, 0, 255}));
    EXPECT_EQ(pixelOf(runs, 0, 0), (std::vector<unsigned>{255, 0, 0}));
    EXPECT_EQ(pixelOf(runs, 1, 0), (std::vector<unsigned>{0, 0, 255}));

    // Thirty-two bits with an alpha mask in a version 4 header.
    std::string v4 = le32(108) + le32(1) + le32(1) + le16(1) + le16(32) + le32(3) + le32(4) +
                     le32(0) + le32(0) + le32(0) + le32(0) + le32(0x00FF0000) + le32(0x0000FF00) +
                     le32(0x000000FF) + le32(0xFF000000);
    // The fields so far take 40 bytes and the four masks 16. The remaining 52 of the header are
    // zeros.
    v4.resize(108, '\0');
    const std::string argb = "BM" + le32(14 + 108 + 4) + le32(0) + le32(14 + 108) + v4 +
                             std::string("\x30\x20\x10\x80", 4);
    // The four bytes form the little-endian number 0x80102030. The masks take red 0x10, green
    // 0x20, blue 0x30 and alpha 0x80 from it.
    EXPECT_EQ(pixelOf(openImage(argb).pixels, 0, 0),
              (std::vector<unsigned>{0x10, 0x20, 0x30, 0x80}));

    // An icon's bitmap of 24 bits with its mask: the set bit makes the left pixel transparent.
    std::string dib = le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) + le32(0) +
                      le32(0) + le32(0) + le32(0) + le32(0);
    // The height of 2 in the header counts the colour row and the mask row together, while the
    // directory entry says 1. The colour row is two red pixels in 8 bytes, and in the mask row
    // behind it the top bit of the first byte belongs to the left pixel.
    dib += std::string("\0\0\xff\0\0\xff\0\0", 8) + std::string(4, '\x80') + std::string(4, '\0');
    const std::string ico = le16(0) + le16(1) + le16(1) + std::string("\x02\x01\x00\x00", 4) +
                            le16(1) + le16(24) + le32(static_cast<unsigned>(dib.size())) +
                            le32(22) + dib;
    const ImageFile icon = openImage(ico);
    EXPECT_EQ(icon.format, "ICO");
    ASSERT_EQ(icon.pixels.mode(), PixelMode::RGBA);
    EXPECT_EQ(pixelOf(icon.pixels, 0, 0)[3], 0u);
    EXPECT_EQ(pixelOf(icon.pixels, 1, 0), (std::vector<unsigned>{255, 0, 0, 255}));

    // The literal ends at its NUL and converts to an empty string, so the file has a header and a
    // palette but not a single pixel.
    EXPECT_THROW(openImage(bmpFile(2, 2, 8, 0, table, "\0")), base::ValueError);
}

TEST(SvgDrawing, OnlyADocumentThatBeginsWithTheXmlDeclarationIsSvg)
{
    const std::string body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
    // In turn: no declaration, a byte order mark before it, a space before it, capitals, and a
    // text shorter than the declaration's opening.
    for (const std::string& data :
         {body, "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body, " <?xml version=\"1.0\"?>" + body,
          "<?XML version=\"1.0\"?>" + body, std::string("<?xm")}) {
        // Written out instead of EXPECT_THROW because the message counts too: it tells these
        // refusals from those of a real SVG that fails later.
        try {
            renderSvg(data);
            ADD_FAILURE() << data;
        } catch (const base::ValueError& e) {
            EXPECT_STREQ(e.what(), "Not an SVG file");
        }
    }
    EXPECT_NO_THROW(renderSvg("<?xml version=\"1.0\"?>" + body));
    // Well-formed but no size, and not well-formed.
    EXPECT_THROW(renderSvg(R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"/>)"),
                 base::ValueError);
    EXPECT_THROW(renderSvg("<?xml version=\"1.0\"?><svg"), base::ValueError);
}

TEST(SvgDrawing, ReadsNothingFromOutsideTheDocument)
{
    testing::TempDir dir;
    const std::string secret = dir.write("secret.txt", "CONFIDENTIAL");
    const std::string picture = dir.write("picture.png", writePng(Raster(4, 4, PixelMode::RGB)));
    const std::string open = R"(<?xml version="1.0"?>)";
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="40">)";

    // An external entity is refused before anything reads it.
    try {
        renderSvg(open + "<!DOCTYPE svg [<!ENTITY s SYSTEM \"file://" + secret + "\">]>" + svg +
                  "<text y=\"20\">&s;</text></svg>");
        ADD_FAILURE() << "an external entity was taken";
    } catch (const base::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("external entities"), std::string::npos) << e.what();
    }
    // A picture named by a file address is not drawn, one in a "data:" URI is.
    const auto images = [&](const std::string& href) {
        // The picture element is the same each time and only its address changes, so a difference
        // in the PDF comes from the address alone.
        const std::string pdf =
            renderSvg(open + svg + "<image width=\"40\" height=\"40\" xlink:href=\"" + href +
                      "\"/></svg>")
                .pdf;
        // An embedded picture shows up in the PDF as an object of this subtype. The last of the
        // three checks below proves that the search finds one, which gives the two negative ones
        // their meaning.
        return pdf.find("/Subtype /Image") != std::string::npos;
    };
    EXPECT_FALSE(images("file://" + picture));
    EXPECT_FALSE(images(picture));
    EXPECT_TRUE(images("data:image/png;base64," +
                       base::base64Encode(writePng(Raster(4, 4, PixelMode::RGB)))));
    // An external DTD is not needed and not fetched: the drawing renders.
    EXPECT_NO_THROW(renderSvg(open + "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"file://" +
                              secret + "\">" + svg + "</svg>"));
}

} // namespace
} // namespace dravo::image

namespace dravo::image {
namespace {

/// Blurred squares, each rendered in one library call: at 3000 units seconds together, at
/// 14400 units gigabytes each.
std::string blurredSquares(int squares, int size)
{
    std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(size) + "\" height=\"" + std::to_string(size) +
                      "\"><filter id=\"f\"><feGaussianBlur stdDeviation=\"300\"/></filter>";
    // Each rectangle refers to the filter anew, so the blur is worked out once per square and the
    // cost grows with their number.
    for (int i = 0; i < squares; ++i)
        svg += "<rect x=\"" + std::to_string(i) + "\" width=\"" + std::to_string(size) +
               "\" height=\"" + std::to_string(size) + "\" filter=\"url(#f)\"/>";
    return svg + "</svg>";
}

/// The processes this one has started and not yet reaped.
std::size_t children()
{
    std::size_t count = 0;
    // Linux lists a child under the thread that started it, so the lists of all threads are added
    // up. A list that cannot be opened adds nothing.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string pid; list >> pid;)
            ++count;
    }
    return count;
}

/// A PDF without its creation date, the one part that differs from one rendering to the next.
std::string undated(std::string pdf)
{
    // Erases up to, but not including, the closing bracket. The leftover is the same in both PDFs
    // compared, and a PDF without a date comes back unchanged.
    const auto at = pdf.find("/CreationDate (");
    if (at != std::string::npos)
        pdf.erase(at, pdf.find(')', at) - at);
    return pdf;
}

TEST(SvgDrawing, ARenderingProcessGivesWhatTheLibraryGivesHere)
{
    const std::string drawings[] = {
        R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="120" height="60"><rect x="5" y="5" width="110" height="50" fill="#c00" stroke="black" stroke-width="3"/></svg>)svg",
        R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="yellow"/></linearGradient><rect width="200" height="100" fill="url(#g)"/><text x="20" y="60" font-size="30" font-family="sans-serif">Label</text></svg>)svg",
        R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="3cm" height="2cm" viewBox="0 0 30 20"><path d="M1 1 L29 1 L15 19 Z" fill="none" stroke="#123" stroke-dasharray="1 0.5"/></svg>)svg",
    };
    // Two threads at once, each with a renderer of its own (the program dravo-svg).
    std::string beside;
    // Runs alongside the loop below. Its result must not be read before join(), as nothing else
    // orders the two threads.
    std::thread other([&] { beside = renderSvg(drawings[1]).pdf; });
    for (const std::string& svg : drawings) {
        const SvgDrawing there = renderSvg(svg);
        const SvgDrawing here = renderSvgHere(svg);
        // Sizes must match exactly, so no precision may be lost on the way back from the rendering
        // process.
        EXPECT_EQ(there.width, here.width);
        EXPECT_EQ(there.height, here.height);
        EXPECT_EQ(undated(there.pdf), undated(here.pdf)) << svg;
    }
    other.join();
    EXPECT_EQ(undated(beside), undated(renderSvgHere(drawings[1]).pdf));
    // The library's words for a document it cannot render come back as they are.
    try {
        renderSvg(R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"/>)");
        ADD_FAILURE() << "a drawing without size was rendered";
    } catch (const SvgOverLimit&) {
        ADD_FAILURE() << "a drawing without size ended at a limit";
    } catch (const base::ValueError& e) {
        EXPECT_STREQ(e.what(), "an SVG drawing needs a width and height or a viewBox");
    }
}

TEST(SvgDrawing, EndsAtItsDeadlineOrItsMemoryAndLeavesNoProcess)
{
    using Limit = SvgOverLimit::Limit;
    // Takes a duration and turns it into a point in time when called. The table below holds
    // milliseconds for that reason: a deadline fixed there would already be running during the
    // earlier cases.
    const auto soon = [](int ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    };
    const std::uint64_t mebibyte = 1 << 20;
    struct Case {
        std::string svg;
        int deadlineMs;
        std::uint64_t memory;
        Limit ends;
    };
    // Each case leaves the other limit roomy, so that only one can be reached: 200 ms with 1024
    // MiB ends by time, 64 MiB with two minutes ends by memory.
    const Case cases[] = {
        {blurredSquares(6, 3000), 200, 1024 * mebibyte, Limit::Time},
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Under the sanitizers the renderer holds no memory limit: its time ends it.
        {blurredSquares(20, 14400), 200, 64 * mebibyte, Limit::Time},
#else
        {blurredSquares(20, 14400), 120'000, 64 * mebibyte, Limit::Memory},
#endif
    };
    for (const Case& c : cases) {
        try {
            renderSvg(c.svg, {.deadline = soon(c.deadlineMs), .memory = c.memory});
            ADD_FAILURE() << "a drawing past its limits was rendered";
        } catch (const SvgOverLimit& e) {
            // Both the limit field and the wording are checked. The 64 in the expected text
            // belongs to the memory case above, so the two have to be changed together.
            EXPECT_EQ(e.limit, c.ends) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.ends == Limit::Time ? "took longer than"
                                                                       : "needed more than 64 MiB"),
                      std::string::npos)
                << e.what();
        }
        // Looked at right after the error arrives: by then the renderer has to be stopped and
        // reaped, not merely told to stop.
        EXPECT_EQ(children(), 0u);
    }
}

/// A watch whose work ends at its fifth look.
class Impatient final : public base::WorkWatch {
public:
    // The watch is in force for exactly the life of the object. The destructor sets none instead
    // of the previous one, so these objects must not be nested.
    Impatient() { setCurrent(this); }
    ~Impatient() override { setCurrent(nullptr); }
    std::chrono::steady_clock::time_point deadline() const override
    {
        // Counted afresh from each call, so this deadline never comes near. Only check() can end
        // the work.
        return std::chrono::steady_clock::now() + std::chrono::minutes(1);
    }
    void check() override
    {
        // Throws on the fifth call alone; a later call would pass again.
        if (++looks == 5)
            throw std::runtime_error("the caller has gone");
    }
    int looks = 0;
};

TEST(SvgDrawing, EndsWithTheWorkOfItsThread)
{
    Impatient watch;
    try {
        // No limits are passed, so what stops the rendering is the watch, consulted repeatedly
        // while the drawing is under way.
        renderSvg(blurredSquares(6, 3000));
        ADD_FAILURE() << "the drawing went on after its work ended";
    } catch (const std::runtime_error& e) {
        // The watch's own exception has to come through with type and text intact, not turned into
        // an SvgOverLimit or a ValueError.
        EXPECT_STREQ(e.what(), "the caller has gone");
    }
    // Leaving by a foreign exception must clean up the rendering process just as reaching a limit
    // does.
    EXPECT_EQ(children(), 0u);
}

} // namespace
} // namespace dravo::image
