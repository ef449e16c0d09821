/*
 * Turns sample PDF pages on disk into PRBUF or PNG data and checks the size, turn and ink of the
 * result, as well as the requests that must be refused. The fixture writes each sample into its
 * temporary directory and hands the path to one shared converter; the tests then decode the
 * picture or read the header bytes directly. Marks in the top corners of the page show which way
 * it was turned. The final test calls the size checks alone, without a PDF.
 */
#include "base/error.h"
#include "image/png_reader.h"
#include "pdf/integrated_converter.h"
#include "pdf/render_request.h"
#include "support/prbuf.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace dravo::pdf {
namespace {

struct Point {
    double x, y;
};

// Where a point of a w x h page (fractions, top-left origin) lands after `quarters` clockwise
// quarter turns.
Point turned(Point p, int quarters)
{
    // A clockwise turn moves the top edge to the right, so the new x is the old distance from the
    // bottom and the new y is the old x. A mark at (0.1, 0.1) goes to (0.9, 0.1) after one turn
    // and to (0.9, 0.9) after two.
    for (int i = 0; i < quarters; ++i)
        p = {1 - p.y, p.x};
    return p;
}

// Pixels are stored row by row and 0 is ink. Both fractions must stay below 1, since 1.0 would
// index past the last column or row.
bool darkAt(const image::PixelValues& picture, Point fraction)
{
    const int x = static_cast<int>(fraction.x * picture.width);
    const int y = static_cast<int>(fraction.y * picture.height);
    return picture.values[static_cast<std::size_t>(y) * picture.width + x] == 0;
}

class IntegratedConverterTest : public ::testing::Test {
protected:
    // The running number gives each call its own file name, so one test can hold several PDFs at
    // once.
    std::string file(const std::vector<testing::SamplePage>& pages)
    {
        return dir.write("page" + std::to_string(++count) + ".pdf", testing::samplePdf(pages));
    }
    testing::TempDir dir;
    int count = 0;
    IntegratedConverter converter;
};

TEST_F(IntegratedConverterTest, QuarterTurnsExchangeTheSidesAndTurnThePage)
{
    // 200 x 100 points at 72 dpi: one pixel a point. The marks sit at the top corners.
    const std::string pdf = file({testing::markedPage()});
    // `across` says whether width and height are exchanged, `quarters` how far the content is
    // turned. They are listed apart because 135 degrees counts as one quarter turn and yet keeps
    // the sides at 200 x 100.
    const struct {
        int angle;
        int quarters;
        bool across;
    } cases[] = {{-90, 3, true}, {0, 0, false},  {90, 1, true},   {180, 2, false},
                 {270, 3, true}, {450, 1, true}, {135, 1, false}, {45, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        ConvertSettings s;
        s.resolution = 72;
        s.angle = c.angle;
        s.rll = true;
        const image::PixelValues picture = testing::decodePrbuf(converter.convert(pdf, s));
        EXPECT_EQ(picture.width, c.across ? 100 : 200);
        EXPECT_EQ(picture.height, c.across ? 200 : 100);
        if (c.across != (c.quarters % 2 == 1))
            continue; // turned without exchanging: the page is stretched, as asked
        EXPECT_TRUE(darkAt(picture, turned({0.1, 0.1}, c.quarters)));   // large mark
        EXPECT_TRUE(darkAt(picture, turned({0.95, 0.05}, c.quarters))); // small mark
        // Paper must stay light too, or an all-black picture would pass.
        EXPECT_FALSE(darkAt(picture, turned({0.5, 0.7}, c.quarters)));
        EXPECT_FALSE(darkAt(picture, turned({0.95, 0.3}, c.quarters)));
    }
}

TEST_F(IntegratedConverterTest, SizesAreTruncatedAfterDividingBy72)
{
    const std::string label = file({{288, 432, "", ""}});
    const std::string narrow = file({{100, 100, "", ""}});
    // Bytes 2 to 5 hold width and height, high byte first. The casts keep bytes above 127 from
    // turning negative where char is signed.
    const auto size = [&](const std::string& pdf, int resolution, int angle) {
        ConvertSettings s;
        s.resolution = resolution;
        s.angle = angle;
        s.rll = true;
        const std::string out = converter.convert(pdf, s);
        return std::pair(
            static_cast<unsigned char>(out[2]) << 8 | static_cast<unsigned char>(out[3]),
            static_cast<unsigned char>(out[4]) << 8 | static_cast<unsigned char>(out[5]));
    };
    EXPECT_EQ(size(label, 300, -90), std::pair(1800, 1200));
    EXPECT_EQ(size(label, 300, 0), std::pair(1200, 1800));
    // 100 points at 203 dpi are 20300 / 72 = 281.94 pixels, and at 200 dpi 277.78; both are cut,
    // not rounded.
    EXPECT_EQ(size(narrow, 203, 0), std::pair(281, 281));
    EXPECT_EQ(size(narrow, 200, 0), std::pair(277, 277));
}

TEST_F(IntegratedConverterTest, NamedArgumentsAndPngOutput)
{
    const std::string pdf = file({{100, 50, "", ""}, testing::markedPage()});
    // Unknown names are ignored, rll counts by its truth.
    const std::string prbuf = converter.convert(base::Json(base::JsonObject{{"pdf", pdf},
                                                                            {"page", 2},
                                                                            {"resolution", 72},
                                                                            {"rll", "yes"},
                                                                            {"version", pdf},
                                                                            {"noauto", "1"}}));
    // Page 2 measures 200 x 100 points and the default angle turns it, giving 100 x 200, or 0x0064
    // and 0x00C8. The length is passed because the literal contains NUL bytes.
    EXPECT_EQ(prbuf.substr(0, 6), std::string("@\x02\x00\x64\x00\xC8", 6));

    const std::string png =
        converter.convert(base::Json(base::JsonObject{{"pdf", pdf}, {"rll", 0}}));
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // The PNG signature takes 8 bytes, the IHDR length and type 8 more and the two sizes another
    // 8, so the bit depth is at offset 24 and the colour type follows.
    EXPECT_EQ(png[24], 1) << "bit depth";
    EXPECT_EQ(png[25], 0) << "greyscale";
    const image::Raster back = image::readPng(png);
    EXPECT_EQ(back.width(), 208); // 50 points at 300 dpi, across by default
    EXPECT_EQ(back.height(), 416);

    // A missing pdf is a value error, while a page number given as text is a type error and is not
    // converted.
    EXPECT_THROW(converter.convert(base::Json(base::JsonObject{{"page", 1}})), base::ValueError);
    EXPECT_THROW(converter.convert(base::Json(base::JsonObject{{"pdf", pdf}, {"page", "2"}})),
                 base::TypeError);
}

TEST_F(IntegratedConverterTest, BadDocumentsPagesAndSizesFailBeforeDrawing)
{
    const std::string pdf = file({testing::markedPage()});
    const std::string notPdf = dir.write("text.pdf", "not a PDF at all");
    EXPECT_THROW(converter.convert(dir / "missing.pdf"), base::SystemError);
    EXPECT_THROW(converter.convert(notPdf), base::ValueError);

    // Fields not named keep their defaults. In the last case both sides fit an int, but 27,777 x
    // 13,888 pixels are too many even before oversampling.
    const struct {
        const char* what;
        ConvertSettings s;
    } cases[] = {
        {"page 0", {.page = 0}},
        {"page past the end", {.page = 2}},
        {"resolution 0", {.resolution = 0}},
        {"negative resolution", {.resolution = -300}},
        {"aalevel 0", {.aalevel = 0}},
        {"huge resolution", {.resolution = 2'000'000'000}},
        {"huge aalevel", {.aalevel = 1'000'000}},
        {"many pixels", {.resolution = 10'000, .aalevel = 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(converter.convert(pdf, c.s), base::ValueError);
    }
    EXPECT_NO_THROW(converter.convert(pdf, {.resolution = 600, .aalevel = 2}));
}

TEST(RenderRequest, TheOneLimitHoldsWithoutOverflow)
{
    // The limit is 2^28 samples, counted as width * height * level squared. 16384 x 16384 at level
    // 1 and 4096 x 4096 at level 4 both meet it exactly, and one more row exceeds it.
    EXPECT_NO_THROW(checkRenderSize(16384, 16384, 1));
    EXPECT_THROW(checkRenderSize(16384, 16385, 1), base::ValueError);
    EXPECT_NO_THROW(checkRenderSize(4096, 4096, 4));
    EXPECT_THROW(checkRenderSize(4096, 4097, 4), base::ValueError);
    // Plain 64-bit products would wrap here: 2^62 * 4 is 2^64, which leaves 0 and would look small
    // enough.
    EXPECT_THROW(checkRenderSize(1, 1, std::int64_t{1} << 40), base::ValueError);
    EXPECT_THROW(checkRenderSize(std::int64_t{1} << 62, 4, 1), base::ValueError);
    EXPECT_THROW(wholePixels(std::nan("")), base::ValueError);
    EXPECT_THROW(wholePixels(-1), base::ValueError);
    EXPECT_EQ(wholePixels(1725.9), 1725);
    // Odd multiples of 90 exchange the sides, negative ones included; angles between quarter turns
    // do not.
    for (int angle : {-90, 90, 270, 450, -270})
        EXPECT_TRUE(turnsAcross(angle)) << angle;
    for (int angle : {0, 180, -180, 360, 135, 45, -45})
        EXPECT_FALSE(turnsAcross(angle)) << angle;
}

} // namespace
} // namespace dravo::pdf
