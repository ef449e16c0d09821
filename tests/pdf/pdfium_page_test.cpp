/*
 * Renders sample pages through PDFium and judges the pictures by probing single pixels. A document
 * is opened from bytes, pages are loaded by number, and a viewport, angle, oversampling level and
 * one-bit mode shape each render. The tests cover geometry, conversion to one bit, damaged input,
 * size limits, page lifetime, use from many threads and printing to a device context. The last
 * test runs in a process of its own, because it needs the library not to be loaded yet.
 */
#include "base/error.h"
#include "image/png_writer.h"
#include "pdf/device_context.h"
#include "pdf/pdfium.h"
#include "pdf/pdfium_document.h"
#include "support/decoders.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <climits>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace dravo::pdf {
namespace {

using image::PixelMode;
using image::Raster;

// In one-bit pictures a set bit is white. In RGBA pictures the red byte alone is judged, which is
// enough for black marks on white paper.
bool isDark(const Raster& r, int x, int y)
{
    if (r.mode() == PixelMode::One)
        return !r.bit(x, y);
    return r.row(y)[4 * x] < 64;
}

struct Point {
    double x, y;
};

// Where a point of the page (top-left origin) should appear in a render of `viewport` turned
// clockwise by `quarters`, as a fraction of the picture's width and height.
std::optional<Point> expectedSpot(Point p, const Viewport& v, int quarters)
{
    // The point becomes a fraction of the region, so the region must not be empty. On the full 200
    // x 100 page, (20, 10) becomes (0.1, 0.1).
    double u = (p.x - v.x0) / (v.x1 - v.x0), t = (p.y - v.y0) / (v.y1 - v.y0);
    // The comparisons are strict so that the small mark at (190, 5), exactly 0.95 and 0.05 on the
    // full page, is still tested.
    if (u < 0.05 || u > 0.95 || t < 0.05 || t > 0.95)
        return std::nullopt; // outside the region, or too near its edge to judge
    for (int i = 0; i < quarters; ++i)
        std::tie(u, t) = std::pair(1 - t, u);
    return Point{u, t};
}

// An angle as passed to render and the clockwise quarter turns expected from it, reduced to 0 to
// 3: -90 is three turns and 450 is one.
struct TurnCase {
    int angle;
    int quarters;
};

TEST(PDFiumPage, MarksLandInTheTurnedCornerForEveryAngleAndViewport)
{
    const std::string pdf = testing::samplePdf({testing::markedPage()});
    const std::vector<Viewport> viewports = {
        {}, {0, 0, 100, 50}, {100, 0, 200, 50}, {10, 0, 200, 60}, {0, 40, 120, 100}};
    const std::vector<TurnCase> turns = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}};
    const std::vector<Point> dark = {{20, 10}, {190, 5}};
    // (190, 15) lies below the small mark but beside the large one: a mirrored picture shows
    // ink there.
    const std::vector<Point> light = {{70, 30}, {150, 40}, {100, 70},
                                      {20, 60}, {190, 30}, {190, 15}};

    PDFiumDocument doc(pdf);
    for (const Viewport& requested : viewports) {
        for (const TurnCase& turn : turns) {
            for (bool mono : {false, true}) {
                PDFiumPage page = doc.loadPage();
                page.setViewport(requested);
                // Read back rather than taken from the request, because an empty viewport stands
                // for the whole page and would make expectedSpot divide by zero.
                const Viewport v = page.viewport();
                // Two pixels a point, so the full page becomes 400 x 200.
                int w = static_cast<int>(page.getPageWidth() * 2);
                int h = static_cast<int>(page.getPageHeight() * 2);
                if (turn.quarters % 2)
                    std::swap(w, h); // callers exchange the sides for a quarter turn
                const Raster r = page.render(w, h, {.angle = turn.angle, .mono = mono});
                SCOPED_TRACE(::testing::Message()
                             << "viewport " << v.x0 << "," << v.y0 << "," << v.x1 << "," << v.y1
                             << " angle " << turn.angle << " mono " << mono);
                ASSERT_EQ(r.width(), w);
                ASSERT_EQ(r.height(), h);
                ASSERT_EQ(r.mode(), mono ? PixelMode::One : PixelMode::RGBA);
                // Points outside the viewport are skipped. For the region from (100, 0) to (200,
                // 50) without a turn, (20, 10) is left out and (190, 5) lies at (0.9, 0.1), which
                // is pixel (180, 10) of 200 x 100.
                auto probe = [&](Point p, bool wantDark) {
                    if (auto spot = expectedSpot(p, v, turn.quarters)) {
                        const int x = static_cast<int>(spot->x * w);
                        const int y = static_cast<int>(spot->y * h);
                        EXPECT_EQ(isDark(r, x, y), wantDark) << "page point " << p.x << "," << p.y;
                    }
                };
                for (Point p : dark)
                    probe(p, true);
                for (Point p : light)
                    probe(p, false);
            }
        }
    }
}

TEST(PDFiumPage, ColourRenderIsOpaqueAndStretchedToTheSizeAsked)
{
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    PDFiumPage page = doc.loadPage();
    EXPECT_DOUBLE_EQ(page.fullWidth(), 200);
    EXPECT_DOUBLE_EQ(page.fullHeight(), 100);
    // Oversampling works on a larger picture internally, but must change neither the size returned
    // nor the place of the edges.
    for (int aalevel : {1, 4}) {
        const Raster r = page.render(200, 200, {.aalevel = aalevel});
        ASSERT_EQ(r.width(), 200);
        ASSERT_EQ(r.height(), 200);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                ASSERT_EQ(r.row(y)[4 * x + 3], 255);
        // Stretched: the 40 x 20 point mark covers a fifth of the width and two fifths of the
        // height.
        EXPECT_TRUE(isDark(r, 38, 38));
        // The mark ends at pixel 40 in both directions, so these probes lie just past its right
        // and lower edges.
        EXPECT_FALSE(isDark(r, 42, 38));
        EXPECT_FALSE(isDark(r, 38, 42));
    }
}

TEST(PDFiumPage, OneBitRenderHasTheExactOddSizeAndBitDepthOne)
{
    testing::TempDir dir;
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    for (int aalevel : {1, 2}) {
        const Raster r = doc.loadPage().render(301, 50, {.aalevel = aalevel, .mono = true});
        ASSERT_EQ(r.width(), 301);
        ASSERT_EQ(r.height(), 50);
        // Rows are padded to whole bytes: 301 bits fill 37 bytes and 5 bits of another.
        ASSERT_EQ(r.stride(), 38u);
        const std::string file = dir.write("mono.png", image::writePng(r));
        // An independent program reads the PNG header, so an error shared by our writer and reader
        // would not go unnoticed.
        const testing::Decoded judged = testing::runProgram({"file", "-b", file});
        EXPECT_NE(judged.output.find("301 x 50, 1-bit grayscale"), std::string::npos)
            << judged.output;
    }
}

TEST(PDFiumPage, GreyIsDitheredAtLevelOneAndCutWhenOversampled)
{
    // A page of 40% grey: 102, which inverted is 153.
    PDFiumDocument doc(testing::samplePdf({{100, 100, "0.4 g\n0 0 100 100 re f\n", ""}}));
    PDFiumPage page = doc.loadPage();
    // Counts set bits, which are white, as a share of all pixels.
    auto whiteShare = [](const Raster& r) {
        int white = 0;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                white += r.bit(x, y);
        return static_cast<double>(white) / (r.width() * r.height());
    };
    // Dithering keeps the average brightness, so about 102 / 255 = 0.4 of the pixels are white;
    // the tolerance allows for the pattern.
    EXPECT_NEAR(whiteShare(page.render(100, 100, {.mono = true})), 0.4, 0.03);
    // With oversampling each pixel is cut at a threshold instead. 102 falls below it and turns
    // wholly black, while the inverted 153 lies above it and turns wholly white.
    EXPECT_EQ(whiteShare(page.render(100, 100, {.aalevel = 2, .mono = true})), 0.0);
    EXPECT_EQ(whiteShare(page.render(100, 100, {.aalevel = 2, .mono = true, .invert = true})), 1.0);
}

TEST(PDFiumPage, InvertExchangesDarkAndLightBeforeTheBitsAreMade)
{
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    PDFiumPage page = doc.loadPage();
    // At one pixel a point, the probes below are page points: (10, 5) inside the large mark and
    // (100, 50) on bare paper.
    const Raster r = page.render(200, 100, {.mono = true, .invert = true});
    EXPECT_FALSE(isDark(r, 10, 5));  // the mark
    EXPECT_TRUE(isDark(r, 100, 50)); // the paper
}

TEST(PDFiumPage, ViewportsSelectTheWholePageOrKeepTheirCornersAsGiven)
{
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    PDFiumPage page = doc.loadPage();
    // Corners in reverse order are accepted: the size is the distance between them, 80 x 40, but
    // the viewport is reported unsorted.
    page.setViewport({100, 50, 20, 10});
    EXPECT_TRUE(page.customViewport());
    EXPECT_DOUBLE_EQ(page.getPageWidth(), 80);
    EXPECT_DOUBLE_EQ(page.getPageHeight(), 40);
    EXPECT_EQ(page.viewport(), (Viewport{100, 50, 20, 10}));
    // When both sides are zero, wherever the point lies, the whole page is meant and a viewport
    // set earlier is dropped.
    for (Viewport whole : {Viewport{}, Viewport{30, 40, 30, 40}}) {
        page.setViewport(whole);
        EXPECT_FALSE(page.customViewport());
        EXPECT_EQ(page.viewport(), (Viewport{0, 0, 200, 100}));
    }
    // Just one zero side does not mean the whole page. It is stored without complaint and fails
    // only when a scale is needed.
    page.setViewport({5, 5, 5, 100});
    EXPECT_TRUE(page.customViewport());
    EXPECT_THROW(page.render(10, 10), base::ValueError); // zero width: no scale
}

TEST(PDFiumPage, RotateCodeIsAFlooredQuarterTurn)
{
    // Rounding goes down, not toward zero: -45 / 90 gives -1 and so code 3, where C++ integer
    // division would give 0. Whole turns drop out, so 450 is 5 quarters and code 1.
    const std::vector<std::pair<int, int>> cases = {{0, 0},   {90, 1},   {180, 2}, {270, 3},
                                                    {-90, 3}, {45, 0},   {360, 0}, {450, 1},
                                                    {-45, 3}, {-360, 0}, {89, 0},  {-180, 2}};
    for (auto [angle, code] : cases)
        EXPECT_EQ(rotateCode(angle), code) << angle;
}

TEST(PDFiumPage, MissingPagesAndUnreadableBytesRenderWhite)
{
    const std::string good = testing::samplePdf({testing::markedPage()});
    const std::vector<std::string> damaged = {"", "not a pdf at all", good.substr(0, 40),
                                              std::string(good.size(), '\0')};
    // Bytes that cannot be read do not throw: the document has no pages, its page has no size, and
    // rendering still yields a white picture of the size asked.
    for (const std::string& bytes : damaged) {
        PDFiumDocument doc(bytes);
        EXPECT_EQ(doc.getPageCount(), 0);
        PDFiumPage page = doc.loadPage();
        EXPECT_EQ(page.getPageWidth(), 0);
        const Raster r = page.render(30, 20, {.mono = true});
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_TRUE(r.bit(x, y));
        // Closing twice is allowed.
        doc.close();
        doc.close();
    }
    // A broken cross-reference table the library repairs, or refuses: either way no crash.
    std::string shifted = good;
    // Everything after byte 20 moves, so the offsets in the cross-reference table no longer fit.
    shifted.insert(20, "garbage garbage garbage");
    PDFiumDocument repaired(shifted);
    EXPECT_LE(repaired.getPageCount(), 1);
    EXPECT_NO_THROW(repaired.loadPage().render(20, 10));

    PDFiumDocument doc(good);
    EXPECT_EQ(doc.getPageCount(), 1);
    // Pages are numbered from 1, so for a document of one page these are all out of range. They
    // give an unloaded page, not an exception.
    for (int pageNo : {0, -1, 2}) {
        PDFiumPage page = doc.loadPage(pageNo);
        EXPECT_FALSE(page.loaded());
        const Raster r = page.render(8, 8);
        // Byte 16 of the row is the red value of pixel 4.
        EXPECT_EQ(r.row(4)[16], 255);
    }
}

TEST(PDFiumPage, AbsurdSizesAreErrorsBeforeTheLibraryIsAsked)
{
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    PDFiumPage page = doc.loadPage();
    // Besides zero and negative values, these include products beyond int: INT_MAX times level 4
    // overflows a single side, and 70,000 x 70,000 is 4.9 billion pixels although each side is
    // modest.
    const std::vector<std::tuple<int, int, int>> sizes = {
        {0, 10, 1},      {10, -1, 1},           {10, 10, 0},        {1'000'000, 1'000'000, 1},
        {INT_MAX, 1, 4}, {INT_MAX, INT_MAX, 1}, {70'000, 70'000, 1}};
    for (auto [w, h, aa] : sizes)
        EXPECT_THROW(page.render(w, h, {.aalevel = aa}), base::ValueError) << w << " x " << h;
    // The region is not empty, so a scale exists, but stretching it to 100 pixels would make the
    // full page about 2e304 pixels wide.
    page.setViewport({0, 0, 1e-300, 1e-300});
    EXPECT_THROW(page.render(100, 100), base::ValueError); // a page size beyond int
}

TEST(PDFiumPage, PagesOutliveTheirDocumentObject)
{
    // An optional lets the page be declared before the document, so that it is still alive when
    // the document has been closed and destroyed.
    std::optional<PDFiumPage> page;
    {
        PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
        page.emplace(doc.loadPage());
        doc.close();
    }
    // The page must keep what it needs of the document for itself, or this render would use freed
    // data.
    EXPECT_TRUE(isDark(page->render(200, 100), 10, 5));
    page->close();
    page->close();
    EXPECT_FALSE(page->loaded());
}

TEST(PDFiumPage, SixteenThreadsRenderAtOnceAndGetIdenticalBytes)
{
    const auto pdf = std::make_shared<const std::string>(
        testing::samplePdf({testing::markedPage(), {300, 300, "0.3 g 10 10 280 280 re f", ""}}));
    // Each call opens its own document over the shared bytes, so the threads have only the bytes
    // and the library in common. The sizes and levels mix dithered, thresholded, turned and colour
    // renders.
    auto renderAll = [&] {
        PDFiumDocument doc(pdf);
        std::string out;
        for (int pageNo : {1, 2}) {
            PDFiumPage page = doc.loadPage(pageNo);
            out += image::writePng(page.render(203, 101, {.aalevel = 2, .mono = true}));
            out += image::writePng(page.render(150, 90, {.angle = 90, .aalevel = 4}));
            out += image::writePng(page.render(99, 77, {.mono = true}));
        }
        return out;
    };
    const std::string reference = renderAll();
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<std::string> results(16);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while earlier threads are
    // running.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round)
                results[i] = renderAll();
        });
    for (auto& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_TRUE(r == reference);
}

// Stands in for a printer and keeps a copy of the picture and its position. The initial (-1, -1)
// tells a call at (0, 0) from no call.
class RecordingContext : public DeviceContext {
public:
    void drawImage(int x, int y, const Raster& picture) override
    {
        at = {x, y};
        drawn = picture;
    }
    std::pair<int, int> at{-1, -1};
    Raster drawn;
};

TEST(PDFiumPage, RenderDCPrintsTheWholePageTurnedAtItsStart)
{
    PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
    PDFiumPage page = doc.loadPage();
    page.setViewport({100, 50, 200, 100}); // ignored for printing
    RecordingContext dc;
    // The arguments after the size are the angle and the start position, which moves the picture
    // on the device but does not change its size.
    page.renderDC(dc, 400, 200, 180, 30, 40);
    EXPECT_EQ(dc.at, std::pair(30, 40));
    ASSERT_EQ(dc.drawn.width(), 400);
    ASSERT_EQ(dc.drawn.height(), 200);
    // Half a turn carries pixel (40, 20), inside the large mark, to (360, 180).
    EXPECT_TRUE(isDark(dc.drawn, 360, 180)); // the top-left mark, turned to the bottom right
    EXPECT_FALSE(isDark(dc.drawn, 40, 20));
    RecordingContext plain;
    // Without further arguments the page is printed unturned at (0, 0).
    page.renderDC(plain, 400, 200);
    EXPECT_EQ(plain.at, std::pair(0, 0));
    EXPECT_TRUE(isDark(plain.drawn, 40, 20));
}

TEST(PDFiumLibrary, AMissingLibraryIsAnErrorAndALaterGoodPathLoads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing loaded yet
    // The exit code tells the outcomes apart: 3 if the error named the missing library, 2 if it
    // did not, and 1 if nothing was thrown or the later load failed. Paths set here do not reach
    // the parent process.
    EXPECT_EXIT(
        {
            PDFium::setLibraryPath("lib/no-such-libpdfium.so");
            int status = 1;
            try {
                // Opening a document is what loads the library, so the wrong path shows up here.
                // The failure must not be remembered, as the next document has to open with the
                // corrected path.
                PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
            } catch (const base::SystemError& e) {
                status =
                    std::string(e.what()).find("no-such-libpdfium") != std::string::npos ? 3 : 2;
            }
            PDFium::setLibraryPath("lib/libpdfium.so");
            PDFiumDocument doc(testing::samplePdf({testing::markedPage()}));
            std::exit(doc.getPageCount() == 1 && PDFium::loaded() ? status : 1);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace dravo::pdf
