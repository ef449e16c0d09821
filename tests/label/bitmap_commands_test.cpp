// The picture commands read from their stored form: sizes and places from the worked examples,
// read back from rendered pixels; what the PDF holds, read with qpdf; fetches counted by a
// loopback server.
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "command_sheet.h"
#include "form/key_access.h"
#include "image/png_reader.h"
#include "image/png_writer.h"
#include "label/commands/bitmap_command.h"
#include "label/commands/bitmap_grid_command.h"
#include "label/commands/shape_commands.h"
#include "net/test_server.h"
#include "support/image_files.h"
#include "support/pdf_tools.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace dravo::label {
namespace {

using testing::CommandSheet;
using testing::count;

/// A picture of one colour, `left` on its left half.
std::string picture(int width, int height, std::array<std::uint8_t, 3> colour = {0, 0, 0},
                    std::optional<std::array<std::uint8_t, 3>> left = {})
{
    image::Raster r(width, height, image::PixelMode::RGB);
    // An odd width leaves the middle column on the right: for a width of 5, width / 2 is 2, so
    // columns 0 and 1 take the left colour and 2 to 4 the other.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                r.row(y)[3 * x + c] = (left && x < width / 2 ? *left : colour)[c];
    return image::writePng(r);
}

/// A command entry whose box is `p` (points) on a label of `width` x `height` points.
std::string entry(const char* type, Position p, const std::string& form, double width,
                  double height)
{
    // Stored positions are percentages with the top counted downwards, while the tests think in
    // points counted from the bottom. The box {10, 50, 110, 20} on a label of 200 x 100 becomes
    // top (100 - 50) / 100 = 50, left 5, width 50 and height 30. The min and max let the corners
    // come in either order. The form is pasted in as raw JSON, so it must be a complete object.
    return base::format(
        R"({{"type": "{}", "position": {{"top": {}, "left": {}, "width": {}, "height": {}}},
            "form": {}}})",
        type, (height - std::max(p.y1, p.y2)) / height * 100, std::min(p.x1, p.x2) / width * 100,
        std::abs(p.x2 - p.x1) / width * 100, std::abs(p.y2 - p.y1) / height * 100, form);
}

std::string staticRef(const std::string& value)
{
    // toJson adds the quotes and escapes the value, which is why the placeholder stands without
    // quotes. The line ends in a grid's address list would otherwise break the JSON string.
    return base::format(R"({{"type": "static", "value": {}}})", base::toJson(base::Json(value)));
}

/// The graphics of a design store, counted as they are read.
struct Graphics : form::DesignBlobs {
    // The keys are the ids that a reference names; a test fills them in before the label is drawn.
    std::map<std::string, std::string> files;
    std::vector<std::string> reads;
    std::optional<std::string> getDesignBlob(std::string_view id) override
    {
        // Noted before the lookup, so an id that the store does not hold is counted too. The
        // reference test depends on this: its store is empty and it checks only which ids were
        // asked for.
        reads.emplace_back(id);
        auto it = files.find(std::string(id));
        return it == files.end() ? std::nullopt : std::optional(it->second);
    }
};

/// The rendered page, y counted up from the bottom, read in points. It is rendered at four
/// pixels a point, and the ink box is rounded to whole points: the renderer may spread an
/// image's edge by one pixel.
struct Page {
    static constexpr int kScale = 4;
    image::Raster pixels;
    explicit Page(const std::string& pdf, int page = 1)
    {
        // The file is needed only inside the constructor: the render is read into memory here, so
        // a Page can outlive the PDF it came from.
        const testing::PdfFile file(pdf);
        pixels = image::readPng(base::readFile(file.render(page, 72 * kScale)));
    }
    /// The colour in the middle of the point (x, y).
    std::array<int, 3> at(int x, int y) const
    {
        // Point 10 covers pixels 40 to 43 and is read at pixel 42, far enough from its edges that
        // a spread of one pixel does not change the answer. Nothing checks the range, so x and y
        // must lie on the page.
        return pixel(x * kScale + kScale / 2, y * kScale + kScale / 2);
    }
    bool inked(int x, int y) const { return dark(at(x, y)); }
    /// The smallest box [x1, x2) x [y1, y2), in points, that holds every pixel that is not white.
    std::array<int, 4> inkBox() const
    {
        // Starts inside out, with the minima at the page's size and the maxima at 0, so that the
        // first dark pixel sets all four. A blank page keeps these values and gives x1 > x2, which
        // matches no expected box.
        std::array<int, 4> box{pixels.width(), pixels.height(), 0, 0};
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                if (dark(pixel(x, y)))
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1),
                           std::max(box[3], y + 1)};
        // Rounds to the nearest point: pixels 38 to 41 all become 10, so an edge expected at pixel
        // 40 may be off by one pixel and still compare equal.
        for (int& v : box)
            v = (v + kScale / 2) / kScale;
        return box;
    }

private:
    // One channel below 128 is enough, so pure red, green and blue count as ink just as black
    // does, while a pale edge pixel counts as blank.
    static bool dark(const std::array<int, 3>& c) { return c[0] < 128 || c[1] < 128 || c[2] < 128; }
    std::array<int, 3> pixel(int x, int y) const
    {
        // Raster rows run from the top down, so y is turned over here, once for both readers. The
        // step of 3 expects a render of three bytes a pixel.
        const std::uint8_t* p = pixels.row(pixels.height() - 1 - y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
};

/// One label of a single picture, from the design store, at (10, 10) in a box of `area`.
std::array<int, 4> drawnBox(const std::string& png, std::pair<double, double> area,
                            const std::string& keepRatio)
{
    // At 72 dpi a dot is a point, so a picture kept at its own size covers as many points as it
    // has pixels and the expected boxes can be given in pixels.
    CommandSheet sheet(400, 200, {}, 72);
    Graphics graphics;
    graphics.files["g"] = png;
    // The canvas is given just the address, so the store has to stay in scope until the PDF has
    // been made.
    sheet.canvas().designBlobs = &graphics;
    sheet.add<BitmapCommand>(
        entry("bitmap", {10, 10 + area.second, 10 + area.first, 10},
              base::format(R"({{"bitmap": {}, "align": "SW", "keepRatio": "{}"}})", staticRef("g"),
                           keepRatio),
              400, 200));
    return Page(sheet.pdf()).inkBox();
}

TEST(BitmapCommand, SizesFollowTheKeepRatioRule)
{
    // The area is the box offered to the picture and drawnWidth by drawnHeight what it must cover
    // of it, all in points.
    struct Case {
        int w, h;
        std::pair<double, double> area;
        const char* keepRatio;
        int drawnWidth, drawnHeight;
    };
    // With YES the picture of 200 x 100 is limited by its width in a square of 100 and becomes 100
    // x 50. With KEEP the picture of 50 x 80 fits in width but not in height, so only the height
    // is cut to 60 and the proportions change.
    for (const Case& c : {
             Case{200, 100, {100, 100}, "YES", 100, 50}, Case{100, 200, {100, 100}, "YES", 50, 100},
             Case{300, 150, {200, 100}, "YES", 200, 100}, // equal ratios: the height rules
             Case{10, 10, {100, 40}, "NO", 100, 40},
             Case{50, 80, {100, 60}, "KEEP", 50, 60}, // each side shrinks by itself
             Case{30, 20, {100, 60}, "KEEP", 30, 20}, // a pixel a point
             Case{30, 20, {100, 60}, "keep", 30, 20}, // any other text keeps the size
         }) {
        // The SW alignment pins the lower left corner to (10, 10), so the size alone decides the
        // other two numbers.
        EXPECT_EQ(drawnBox(picture(c.w, c.h), c.area, c.keepRatio),
                  (std::array<int, 4>{10, 10, 10 + c.drawnWidth, 10 + c.drawnHeight}))
            << c.w << "x" << c.h << " " << c.keepRatio;
    }
}

TEST(BitmapCommand, AlignsAsSeenOnTheLabelInEveryDirection)
{
    // The box [10, 110] x [20, 50]; a picture of 30 x 20 pixels at its size, red on its left
    // half. Turned by 90 or 270 it stands 20 wide and 30 high.
    struct Case {
        const char* direction;
        const char* align;
        // For NE unturned the left edge is 110 - 30 = 80 and the lower edge 50 - 20 = 30. Turned
        // by 90 the picture is 20 wide, so it starts at 110 - 20 = 90, and its height of 30 fills
        // the box from 20 to 50.
        std::array<int, 4> box;
        // A point inside the red half after the turn, which goes counter-clockwise: the picture's
        // left side ends up at the bottom for 90, on the right for 180 and at the top for 270.
        std::pair<int, int> redAt;
    };
    for (const Case& c : {
             Case{"0", "SW", {10, 20, 40, 40}, {12, 30}},
             Case{"0", "NE", {80, 30, 110, 50}, {82, 40}},
             Case{"90", "SW", {10, 20, 30, 50}, {20, 22}},
             Case{"90", "NE", {90, 20, 110, 50}, {100, 22}},
             Case{"180", "SW", {10, 20, 40, 40}, {38, 30}},
             Case{"180", "NE", {80, 30, 110, 50}, {108, 40}},
             Case{"270", "SW", {10, 20, 30, 50}, {20, 48}},
             Case{"270", "NE", {90, 20, 110, 50}, {100, 48}},
         }) {
        CommandSheet sheet(200, 100, {}, 72);
        Graphics graphics;
        // The right half is black rather than white so that the ink box takes in the whole picture
        // and not just its red half.
        graphics.files["g"] = picture(30, 20, {0, 0, 0}, std::array<std::uint8_t, 3>{255, 0, 0});
        sheet.canvas().designBlobs = &graphics;
        sheet.add<BitmapCommand>(
            entry("bitmap", {10, 50, 110, 20},
                  base::format(
                      R"({{"bitmap": {}, "align": "{}", "keepRatio": "KEEP", "direction": "{}"}})",
                      staticRef("g"), c.align, c.direction),
                  200, 100));
        const Page page(sheet.pdf());
        EXPECT_EQ(page.inkBox(), c.box) << c.direction << " " << c.align;
        // The ink box is the same for 0 and 180, and for 90 and 270; only the place of the red
        // half tells these turns apart.
        EXPECT_EQ(page.at(c.redAt.first, c.redAt.second), (std::array<int, 3>{255, 0, 0}))
            << c.direction << " " << c.align;
    }
}

TEST(BitmapCommand, AnSvgGraphicStaysVector)
{
    CommandSheet sheet(200, 100, {}, 72);
    Graphics graphics;
    graphics.files["logo"] = R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="96" height="48">
  <linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient>
  <rect width="96" height="48" fill="url(#g)"/><circle cx="48" cy="24" r="12"/>
</svg>)svg";
    sheet.canvas().designBlobs = &graphics;
    sheet.add<BitmapCommand>(entry(
        "bitmap", {10, 90, 190, 10},
        base::format(R"({{"bitmap": {}, "align": "SW", "keepRatio": "KEEP"}})", staticRef("logo")),
        200, 100));
    const std::string pdf = sheet.pdf();
    testing::TempDir dir;
    const testing::PdfFile file(pdf);
    // The QDF form leaves streams uncompressed, and without object streams every dictionary stands
    // in the file as plain text. The searches below could miss objects in the compressed file.
    testing::runProgram({"qpdf", "--qdf", "--object-streams=disable", file.path(), dir / "q.pdf"});
    const std::string all = base::readFile(dir / "q.pdf");
    // One form and no image mean that the drawing was not turned into pixels. The shading is the
    // gradient; its count is left open because one gradient may be written as several shadings.
    EXPECT_EQ(count(all, "/Subtype /Form"), 1);
    EXPECT_EQ(count(all, "/Subtype /Image"), 0);
    EXPECT_GE(count(all, "/ShadingType"), 1);
    // 96 units are 72 points: the logo covers [10, 82] x [10, 46].
    EXPECT_EQ(Page(pdf).inkBox(), (std::array<int, 4>{10, 10, 82, 46}));
}

TEST(BitmapCommand, APictureOnAThousandLabelsIsReadOnceAndEmbeddedOnceAsItStands)
{
    image::Raster photo(40, 30, image::PixelMode::RGB);
    // The product wraps at 256, so byte 37 holds 259 - 256 = 3. This gives a picture with varied
    // content instead of a flat colour.
    for (std::size_t i = 0; i < photo.bytes().size(); ++i)
        photo.data()[i] = static_cast<std::uint8_t>(i * 7);
    const std::string jpeg = dravo::testing::jpegOf(photo, true);
    CommandSheet sheet(100, 60, {}, 72);
    Graphics graphics;
    graphics.files["photo"] = jpeg;
    sheet.canvas().designBlobs = &graphics;
    sheet.add<BitmapCommand>(entry(
        "bitmap", {10, 50, 90, 10},
        base::format(R"({{"bitmap": {}, "keepRatio": "YES"}})", staticRef("photo")), 100, 60));
    // The loop draws 999 labels and pdf() adds the last one itself, which makes the 1000 pages
    // expected below.
    for (int i = 1; i < 1000; ++i)
        sheet.draw();
    const testing::PdfFile file(sheet.pdf());
    ASSERT_EQ(file.check().status, 0);
    EXPECT_EQ(file.pageCount(), 1000);
    EXPECT_EQ(graphics.reads.size(), 1u);
    // The file is searched as written, without qpdf in between, because the JPEG's own bytes must
    // be found in it unchanged. A picture that was decoded and compressed again would still look
    // right but fail this count.
    const std::string raw = base::readFile(file.path());
    EXPECT_EQ(count(raw, "/Subtype /Image"), 1);
    EXPECT_EQ(count(raw, jpeg), 1);
    EXPECT_NE(raw.find("/DCTDecode"), std::string::npos);
}

TEST(BitmapCommand, ABrokenPictureIsLoggedAndTheRestOfTheLabelStands)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    CommandSheet sheet(200, 100, {}, 72);
    sheet.add<BoxCommand>(entry("box", {10, 90, 40, 60}, R"({"stroke": "0"})", 200, 100));
    // The base64 is valid and only the decoded bytes are no picture, so the failure comes when the
    // image is opened. The direction matters as well: a turn left behind by the failed command
    // would displace the next box.
    sheet.add<BitmapCommand>(
        entry("bitmap", {50, 90, 150, 10},
              base::format(R"({{"bitmap": {}, "direction": "90"}})",
                           staticRef("data:image/png;base64," + base::base64Encode("no picture"))),
              200, 100));
    // Drawn after the failure, this box shows that the canvas state is back to what it was.
    sheet.add<BoxCommand>(entry("box", {160, 40, 190, 10}, R"({"stroke": "0"})", 200, 100));
    // One label here and one from pdf() make two, hence two log records and the look at page 2.
    sheet.draw();
    const std::string pdf = sheet.pdf();
    const auto records = log->records();
    ASSERT_EQ(records.size(), 2u); // once a label: failures are not kept
    EXPECT_EQ(records[0].message, "Could not open bitmap");
    EXPECT_EQ(records[0].logger, "trybitmap");
    const Page page(pdf, 2);
    // Both boxes where they belong (a solid box overhangs by half a point), nothing between.
    for (auto [x, y, ink] : {std::tuple{10, 89, true},
                             {39, 60, true},
                             {8, 75, false},
                             {42, 75, false},
                             {160, 10, true},
                             {189, 39, true},
                             {158, 25, false},
                             {192, 25, false},
                             {100, 50, false}})
        EXPECT_EQ(page.inked(x, y), ink) << x << "," << y;
}

TEST(BitmapCommand, ReferencesChooseTheirSourceByTheirExactBeginning)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    // Atomic because the server's handler may count on another thread while the test reads the
    // number.
    std::atomic<int> requests = 0;
    dravo::testing::TestServer server([&](const std::shared_ptr<net::Exchange>& exchange) {
        ++requests;
        net::HttpResponse response;
        if (exchange->request().target == "/logo.png") {
            response.body = picture(8, 8);
        } else {
            // The body is sent with the error status on purpose: it gets as far as being opened as
            // a picture, and the log then says that the bitmap could not be opened rather than
            // that loading failed.
            response.status = 404;
            response.body = "<html>not here</html>";
        }
        exchange->respond(std::move(response));
    });
    // Draws n labels with a fresh sheet and an empty store, and returns whether the middle of the
    // last label is inked and which ids the store was asked for.
    const auto labels = [&](const std::string& reference, int n) {
        CommandSheet sheet(100, 60, {}, 72);
        Graphics graphics;
        sheet.canvas().designBlobs = &graphics;
        sheet.add<BitmapCommand>(entry(
            "bitmap", {10, 50, 90, 10},
            base::format(R"({{"bitmap": {}, "keepRatio": "NO"}})", staticRef(reference)), 100, 60));
        for (int i = 1; i < n; ++i)
            sheet.draw();
        // pdf() draws the nth label after the n - 1 of the loop, so page n exists, and n must be
        // at least 1.
        const Page page(sheet.pdf(), n);
        return std::pair{page.inked(50, 30), graphics.reads};
    };

    EXPECT_TRUE(labels(server.url("/logo.png"), 10).first);
    // Ten labels cost one request, as a picture that opened is kept for the sheet.
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(labels(server.url("/gone"), 3).first); // any status's body is the picture
    // A failure is not kept, so the three labels ask three times: 1 + 3 = 4.
    EXPECT_EQ(requests, 4);
    EXPECT_EQ(count(log->text(), "Could not open bitmap"), 3);

    const std::string png = base::base64Encode(picture(4, 4));
    EXPECT_TRUE(labels("data:image/png;base64," + png, 1).first);
    // The media type and the word base64 may be missing; what follows the comma is still decoded
    // as base64.
    EXPECT_TRUE(labels("data:," + png, 1).first);
    EXPECT_FALSE(labels("data:,," + png, 1).first); // only the piece up to the second comma

    // "HTTP" in capitals and a leading blank are design ids.
    const std::string upper = "HTTP" + server.url("/logo.png").substr(4);
    // The whole reference reaches the store unchanged as an id, with no trimming and no change of
    // case.
    EXPECT_EQ(labels(upper, 1).second, std::vector<std::string>{upper});
    EXPECT_EQ(labels(" " + server.url("/logo.png"), 1).second,
              std::vector<std::string>{" " + server.url("/logo.png")});

    // An address that cannot be reached is tried and logged for every label.
    const std::string unreachable = server.url("/logo.png");
    // The address is taken before the shutdown. It was fetched without trouble at the start of the
    // test, so the failure below also shows that one sheet's picture is not kept for the next.
    server.shutdown();
    // Cleared so that the count below covers the unreachable address alone.
    log->clear();
    EXPECT_FALSE(labels(unreachable, 4).first);
    EXPECT_EQ(count(log->text(), "Error loading " + unreachable), 4);
    // Still 4, which also proves that the data references, the capital HTTP and the leading blank
    // caused no request while the server was running.
    EXPECT_EQ(requests, 4);
}

TEST(BitmapCommand, EmptyReferencesDrawNothingAndSaveHandsOnEveryGraphic)
{
    CommandSheet sheet(100, 60, {}, 72);
    auto& empty = sheet.add<BitmapCommand>(entry("bitmap", {10, 50, 90, 10}, "{}", 100, 60));
    // A form without a stored bitmap counts as empty, the same as a reference with no value.
    EXPECT_TRUE(empty.isEmpty(sheet.canvas()));
    const std::string pdf = sheet.pdf();
    // The operator re draws a rectangle in PDF; finding none means that the command did not even
    // leave a rectangular clip behind.
    EXPECT_EQ(count(testing::PdfFile(pdf).pageContents().at(0), " re"), 0);

    struct Walk : form::SaveTarget {
        std::vector<std::string> graphics;
        void saveGraphic(const std::string& reference) override { graphics.push_back(reference); }
        std::string save(const std::string& id, const std::string& info,
                         const std::string& extension) override
        {
            // A picture may reach the save target only through saveGraphic, so a call of this
            // method fails the test.
            ADD_FAILURE() << "a picture saved " << id << " as " << info << extension;
            return id;
        }
    };
    CommandSheet other(100, 60);
    // The commands are saved and never drawn, so this sheet needs no store. A new Walk for each
    // call keeps the lists apart.
    const auto saved = [&](const std::string& form) {
        Walk walk;
        other.add<BitmapCommand>(entry("bitmap", {10, 50, 90, 10}, form, 100, 60)).save(walk);
        return walk.graphics;
    };
    // The reference's own value comes first and the mapping's values follow. The second g1 stays:
    // repeats are handed on, and a target that wants each graphic once must sort that out itself.
    EXPECT_EQ(saved(R"({"bitmap": {"type": "dynamic", "value": "g1",
                                    "mapping": {"A": "g2", "B": "g1"}}})"),
              (std::vector<std::string>{"g1", "g2", "g1"}));
    EXPECT_EQ(saved(R"({"bitmap": {"type": "static", "value": "g1"}})"),
              std::vector<std::string>{"g1"});
    // A reference that was never stored is still handed on, as one empty string, so a save target
    // has to expect it.
    EXPECT_EQ(saved("{}"), std::vector<std::string>{""});
}

/// A loopback server of one-colour pictures: "/red", "/green", "/blue", "/black"; it counts
/// the requests for each path.
class PictureServer {
public:
    PictureServer()
        : server_([this](const std::shared_ptr<net::Exchange>& exchange) {
              const std::string path = exchange->request().target;
              {
                  // The lock covers the count alone and is released before the picture is built
                  // and sent. The target includes any query, so "/red?fifth" is counted apart from
                  // "/red" and answered with 404.
                  std::lock_guard lock(mutex_);
                  ++requests_[path];
              }
              static const std::map<std::string, std::array<std::uint8_t, 3>> colours{
                  {"/red", {255, 0, 0}},
                  {"/green", {0, 255, 0}},
                  {"/blue", {0, 0, 255}},
                  {"/black", {0, 0, 0}}};
              net::HttpResponse response;
              if (auto it = colours.find(path); it != colours.end())
                  response.body = picture(10, 10, it->second);
              else
                  response.status = 404;
              exchange->respond(std::move(response));
          })
    {
    }
    std::string url(const char* path) const { return server_.url(path); }
    int requests(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // The lookup adds a path that is not there with the count 0, so asking about an address
        // that was not fetched gives 0. It also changes the map, which is why this method is not
        // const.
        return requests_[path];
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    // Declared last so that the mutex and the map exist before the first request can arrive, and
    // so that the server is destroyed before they are.
    dravo::testing::TestServer server_;
};

/// One label of a grid in the box [0, 100] x [0, 40] of a label 100 x 40 points.
Page grid(const std::string& list, int columns, int rows, const char* keepRatio = "NO")
{
    CommandSheet sheet(100, 40, {}, 72);
    // The column count is stored as text and the row count as a number, so both forms of a stored
    // setting are exercised. The SW alignment matters only when a picture is smaller than its
    // cell.
    sheet.add<BitmapGridCommand>(
        entry("bitmapGrid", {0, 40, 100, 0},
              base::format(R"({{"data": {}, "gridSizeX": "{}", "gridSizeY": {}, "keepRatio": "{}",
                          "align": "SW"}})",
                           staticRef(list), columns, rows, keepRatio),
              100, 40));
    return Page(sheet.pdf());
}

constexpr std::array<int, 3> kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0},
    kWhite{255, 255, 255};

TEST(BitmapGridCommand, FillsTheCellsInReadingOrderAndFetchesEachAddressOnce)
{
    PictureServer server;
    // Five addresses for four cells of 50 x 20 points: red and green fill the upper row, whose
    // middle is y 30, blue and black the lower one at y 10.
    const Page four =
        grid(base::join({server.url("/red"), server.url("/green"), server.url("/blue"),
                         server.url("/black"), server.url("/red?fifth")},
                        "\n"),
             2, 2);
    EXPECT_EQ(four.at(25, 30), kRed);
    EXPECT_EQ(four.at(75, 30), kGreen);
    EXPECT_EQ(four.at(25, 10), kBlue);
    EXPECT_EQ(four.at(75, 10), kBlack);
    // An address beyond the last cell is not even requested, let alone drawn.
    EXPECT_EQ(server.requests("/red?fifth"), 0);

    // An empty line keeps its cell; a line end before the last one, a carriage return in an
    // address, is a failed fetch.
    const Page three = grid(server.url("/red") + "\n\n" + server.url("/blue"), 3, 1);
    // The three columns are 33.3 points wide, so their middles lie near 16, 50 and 83.
    EXPECT_EQ(three.at(16, 20), kRed);
    EXPECT_EQ(three.at(50, 20), kWhite);
    EXPECT_EQ(three.at(83, 20), kBlue);
    const Page crlf = grid(server.url("/green") + "\r\n" + server.url("/black"), 2, 1);
    EXPECT_EQ(crlf.at(25, 20), kWhite);
    EXPECT_EQ(crlf.at(75, 20), kBlack);

    // The same address on two lines is fetched once.
    const int before = server.requests("/blue");
    const Page twice = grid(server.url("/blue") + "\n" + server.url("/blue"), 2, 1);
    EXPECT_EQ(twice.at(25, 20), kBlue);
    EXPECT_EQ(twice.at(75, 20), kBlue);
    // Compared with the earlier count because previous grids have already fetched this address,
    // each for its own sheet. Two cells add one request.
    EXPECT_EQ(server.requests("/blue"), before + 1);
}

TEST(BitmapGridCommand, CellsAreSnappedToThePixelGridAndCutAtTheirEdges)
{
    PictureServer server;
    // Two columns and four rows of 50 x 10 points: the first row from y 30, pictures of 10 x 10
    // at their size in the lower left corner of each cell.
    const Page kept = grid(server.url("/red") + "\n" + server.url("/blue"), 2, 4, "KEEP");
    // The second column starts at 50 and its picture is 10 wide, so the ink ends at 60. The top
    // row of four stands from 40 - 10 = 30 up to 40.
    EXPECT_EQ(kept.inkBox(), (std::array<int, 4>{0, 30, 60, 40}));
    EXPECT_EQ(kept.at(5, 35), kRed);
    EXPECT_EQ(kept.at(55, 35), kBlue);
    EXPECT_EQ(kept.at(30, 35), kWhite);
    // Three rows of 40 / 3 points: offsets of 26.67 and 13.33 snap down to 26 and 13.
    const Page thirds = grid("\n\n" + server.url("/black"), 1, 3, "KEEP");
    EXPECT_EQ(thirds.inkBox(), (std::array<int, 4>{0, 0, 10, 10}));
    const Page middle = grid("\n" + server.url("/black"), 1, 3, "KEEP");
    // The middle row starts at 13.33, which snaps down to 13, and the picture of 10 points ends at
    // 23. Rounding after the snap would not hide an error of a whole point.
    EXPECT_EQ(middle.inkBox(), (std::array<int, 4>{0, 13, 10, 23}));
}

TEST(BitmapGridCommand, AnEmptyListDrawsNothingAndACountBelowOneIsAnError)
{
    CommandSheet sheet(100, 40, {}, 72);
    auto& none = sheet.add<BitmapGridCommand>(entry("bitmapGrid", {0, 40, 100, 0}, "{}", 100, 40));
    EXPECT_TRUE(none.isEmpty(sheet.canvas()));
    auto& zero = sheet.add<BitmapGridCommand>(
        entry("bitmapGrid", {0, 40, 100, 0},
              R"({"data": {"type": "static", "value": "http://127.0.0.1:9/x"}, "gridSizeX": "0"})",
              100, 40));
    // A grid is empty only for want of a list; its counts are not looked at until it is printed.
    EXPECT_FALSE(zero.isEmpty(sheet.canvas()));
    // The label is opened and closed by hand because printOut is called directly, which lets the
    // exception reach the test.
    sheet.canvas().preLabel();
    EXPECT_THROW(zero.printOut(sheet.canvas()), base::ValueError);
    EXPECT_FALSE(sheet.canvas().passthru); // raised before the placement opened
    none.printOut(sheet.canvas());
    sheet.canvas().postLabel();
    // The operator Do paints an embedded picture or form, so none on the page means that neither
    // command drew anything.
    EXPECT_EQ(count(testing::PdfFile(sheet.canvas().getpdfdata()).pageContents().at(0), " Do"), 0);
}

} // namespace
} // namespace dravo::label

namespace dravo::label {
namespace {

// A sheet of pictures as a designer would lay them out: a vector logo, a photo, a transparent
// stamp over a box, turned pictures and a grid. Set DRAVO_SHEET_DIR to a folder to keep the
// rendered sheet there and look at it.
TEST(PictureSheet, EveryKindOfPictureOnOneLabel)
{
    PictureServer server;
    CommandSheet sheet(400, 200, {}, 300);
    Graphics graphics;
    graphics.files["logo"] = R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 60">
  <linearGradient id="g"><stop offset="0" stop-color="#c00"/><stop offset="1" stop-color="#06c"/></linearGradient>
  <rect x="2" y="2" width="116" height="56" rx="12" fill="url(#g)"/>
  <path d="M 15 45 C 35 5, 85 5, 105 45" stroke="#fff" stroke-width="5" fill="none"/>
</svg>)svg";
    image::Raster photo(64, 48, image::PixelMode::RGB);
    // The factors keep both ramps within a byte: 63 x 4 = 252 and 47 x 5 = 235.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            photo.row(y)[3 * x] = static_cast<std::uint8_t>(x * 4);
            photo.row(y)[3 * x + 1] = static_cast<std::uint8_t>(y * 5);
            photo.row(y)[3 * x + 2] = 160;
        }
    graphics.files["photo"] = dravo::testing::jpegOf(photo);
    image::Raster stamp(20, 20, image::PixelMode::RGBA);
    // A disc of radius 9 around (10, 10). Only green and alpha are written, so the test relies on
    // a new raster being all zero: that makes the corners transparent and the disc exactly {0,
    // 140, 0}.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if ((x - 10) * (x - 10) + (y - 10) * (y - 10) < 81) {
                stamp.row(y)[4 * x + 1] = 140;
                stamp.row(y)[4 * x + 3] = 255;
            }
    graphics.files["stamp"] = image::writePng(stamp);
    graphics.files["arrow"] = picture(30, 20, {0, 0, 0}, std::array<std::uint8_t, 3>{255, 0, 0});
    sheet.canvas().designBlobs = &graphics;

    // The settings are pasted directly behind the bitmap field, so they must be empty or begin
    // with a comma.
    const auto bitmap = [&](Position p, const std::string& id, const std::string& settings) {
        sheet.add<BitmapCommand>(entry(
            "bitmap", p, base::format(R"({{"bitmap": {}{}}})", staticRef(id), settings), 400, 200));
    };
    bitmap({10, 190, 190, 100}, "logo", R"(, "keepRatio": "YES", "align": "Z")");
    bitmap({200, 190, 290, 100}, "photo", R"(, "keepRatio": "YES", "align": "N")");
    sheet.add<BoxCommand>(
        entry("box", {300, 190, 390, 100}, R"({"stroke": "0", "color": "FFCC00"})", 400, 200));
    bitmap({300, 190, 390, 100}, "stamp", R"(, "keepRatio": "YES", "align": "Z")");
    // Four boxes of 40 x 40 points, 50 apart, hold the same arrow at 0, 90, 180 and 270 degrees.
    for (int i = 0; i < 4; ++i)
        bitmap({10.0 + 50 * i, 90, 50.0 + 50 * i, 50}, "arrow",
               base::format(R"(, "keepRatio": "KEEP", "align": "SW", "direction": "{}")", 90 * i));
    bitmap({10, 40, 190, 10}, "data:,broken", "");
    sheet.add<BitmapGridCommand>(
        entry("bitmapGrid", {210, 90, 390, 10},
              base::format(R"({{"data": {}, "gridSizeX": "2", "gridSizeY": "2", "keepRatio": "YES",
                          "align": "Z"}})",
                           staticRef(base::join({server.url("/red"), server.url("/green"),
                                                 server.url("/blue"), server.url("/black")},
                                                "\n"))),
              400, 200));
    const std::string pdf = sheet.pdf();
    const testing::PdfFile file(pdf);
    ASSERT_EQ(file.check().status, 0);
    const std::string png = file.render(1, 150);
    // Without the variable nothing is kept. The folder must already exist, since copy_file throws
    // when it cannot write; a sheet from an earlier run is replaced.
    if (const char* dir = std::getenv("DRAVO_SHEET_DIR"))
        std::filesystem::copy_file(png, std::filesystem::path(dir) / "pictures.png",
                                   std::filesystem::copy_options::overwrite_existing);

    const Page page(pdf);
    // The logo's 120 x 60 units are scaled by 1.5 and fill the box of 180 x 90, so x 15 lies about
    // 3.5 units in, just inside the rectangle that begins at unit 2. The gradient makes an exact
    // colour unsuitable here.
    EXPECT_EQ(page.at(15, 145)[0] > 150, true);                      // the logo's red end
    EXPECT_EQ(page.at(345, 145), (std::array<int, 3>{0, 140, 0}));   // the stamp
    // Each stamp pixel covers 90 / 20 = 4.5 points, so this point falls in the transparent corner
    // pixel and the box's FFCC00 shows through.
    EXPECT_EQ(page.at(302, 102), (std::array<int, 3>{255, 204, 0})); // the box around it
    // The third address fills the lower left cell, [210, 300] x [10, 50]. Its square is scaled to
    // 40 x 40 and centred, so the cell's middle at (255, 30) is blue.
    EXPECT_EQ(page.at(255, 30), (std::array<int, 3>{0, 0, 255}));
    EXPECT_FALSE(page.inked(100, 25)); // the broken picture
}

} // namespace
} // namespace dravo::label

namespace dravo::label {
namespace {

TEST(BitmapCommand, FormsListTheSharedFieldsThenThePictureFieldsThenTheirOwn)
{
    // The fields after the tab strip and its tabs, which lead every command form.
    const auto names = [](const form::FormClass& c) {
        // Keeps the order of the fields, since the comparisons below check the sequence and not
        // just the set of names.
        std::vector<std::string> out;
        for (const auto& [name, field] : c.fields())
            if (name != "tabs" && !name.ends_with("Tab"))
                out.push_back(name);
        return out;
    };
    CommandForms forms;
    EXPECT_EQ(
        names(forms.of<BitmapGridCommand>()),
        (std::vector<std::string>{"name", "description", "container", "direction", "align",
                                  "keepRatio", "gridSizeSet", "gridSizeX", "gridSizeY", "data"}));
    EXPECT_EQ(names(forms.of<BitmapCommand>()),
              (std::vector<std::string>{"name", "description", "container", "direction", "align",
                                        "keepRatio", "bitmap"}));
    // The editor's descriptions carry the declared options.
    const std::string grid = base::toJson(forms.of<BitmapGridCommand>().render());
    // The parts are matched as plain text, so they depend on toJson writing a space after each
    // colon and comma.
    for (const char* part : {R"("range": [1, 100])", R"("captionWizard": "Horizontal")",
                             R"("class": "multi")", R"("keepRatio")", R"("Keep size")"})
        EXPECT_NE(grid.find(part), std::string::npos) << part << "\n" << grid;
    const std::string bitmap = base::toJson(forms.of<BitmapCommand>().render());
    for (const char* part : {R"("fileSelect": "Graphic")", R"("type": "ResourceField")"})
        EXPECT_NE(bitmap.find(part), std::string::npos) << part << "\n" << bitmap;
}

} // namespace
} // namespace dravo::label
