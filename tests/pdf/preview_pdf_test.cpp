/*
 * Exercises the ways one PDF page becomes PNG pictures, from the choice of a creator to the
 * finished bytes. Most tests build a configuration naming the creator and a request with page,
 * sizes and viewport, pass both to PreviewPdf, and check the optional list that comes back, whose
 * entries are optional too. The creators draw in process with PDFium, post to an HTTP service
 * played by a loopback server, or run a program played by shell scripts. The last tests drive the
 * document and page classes directly. The configured temporary-file prefix is shared with the scan
 * for leftovers, so both must come from the same function.
 */
#include "barcode/ean.h"
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "image/png_reader.h"
#include "net/test_server.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "pdf/pdfium_preview.h"
#include "pdf/process_preview.h"
#include "pdf/service_document.h"
#include "support/decoders.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace dravo::pdf {
namespace {

// CTest runs tests of this file in parallel processes in one working folder: each process
// names its temporary files apart, so that one test never counts another's files.
const std::string& tempPrefix()
{
    static const std::string prefix = "dravo-preview-test-" + std::to_string(::getpid()) + "-";
    return prefix;
}

// A url or program left out is still present in the configuration, as an empty string. That
// differs from a configuration without the "converter" section, which one test builds by hand to
// get a different error.
base::Config configWith(const std::string& function, const std::string& url = "",
                        const std::string& program = "")
{
    return base::Config(base::parseJson(base::toJson(base::Json(base::JsonObject{
        {"converter", base::JsonObject{{"function", function}, {"url", url}, {"program", program}}},
        {"server", base::JsonObject{{"tempPrefix", tempPrefix()}}}}))));
}

// Page numbers count from 1 and the request starts at page 1; a test that wants another page
// changes the field afterwards. The default viewport of four zeros means the whole page.
PreviewRequest requestFor(std::string pdf, std::vector<PreviewSize> size = {{100, 100}},
                          Viewport viewport = {})
{
    return {std::make_shared<const std::string>(std::move(pdf)), 1, std::move(size), viewport};
}

std::pair<int, int> pngSize(const std::string& png)
{
    const image::Raster r = image::readPng(png);
    return {r.width(), r.height()};
}

std::string fromDataUrl(const std::string& url)
{
    // The expectation on the head is not fatal, so decoding goes on after a mismatch and a wrong
    // prefix can show up as a second failure. A URL shorter than the head makes the second substr
    // throw std::out_of_range.
    const std::string head = "data:image/png;base64,";
    EXPECT_EQ(url.substr(0, head.size()), head);
    return base::base64Decode(url.substr(head.size()));
}

TEST(PreviewScale, TheSmallerQuotientWinsAndZeroExtentsAreErrors)
{
    // The box comes first and the page second: 100 / 200 = 0.5 beats 100 / 50 = 2. Taking the
    // larger quotient would let the picture overflow its box.
    EXPECT_EQ(fitScale(100, 100, 200, 50), 0.5);
    EXPECT_EQ(fitScale(100, 100, 50, 200), 0.5);
    EXPECT_EQ(fitScale(100, 50, 200, 100), 0.5);
    // A page smaller than the box is enlarged, as the scale is not capped at 1: 100 / 70 is about
    // 1.43 and wins over 100 / 30.
    EXPECT_EQ(fitScale(100, 100, 70, 30), 100.0 / 70);
    EXPECT_THROW(fitScale(100, 100, 0, 50), base::ValueError);
    EXPECT_THROW(fitScale(100, 100, 50, 0), base::ValueError);
}

TEST(PreviewPdf, TheConfigurationNamesTheCreatorOrTheCallFails)
{
    const std::string pdf = testing::samplePdf({testing::markedPage()});
    // The four failures follow the steps of the lookup, each with its own error type: no converter
    // section, a name without a dot to split at, an unknown module, and a known module without
    // that class.
    EXPECT_THROW(PreviewPdf(base::Config(base::Json::object()), requestFor(pdf)),
                 base::AttributeError);
    EXPECT_THROW(PreviewPdf(configWith("nodots"), requestFor(pdf)), base::ValueError);
    EXPECT_THROW(PreviewPdf(configWith("elsewhere.Preview"), requestFor(pdf)), base::ImportError);
    EXPECT_THROW(PreviewPdf(configWith("previewpdf.NoPreview"), requestFor(pdf)), base::KeyError);
    // Both spellings of the module path must lead to the same creator, so configurations with the
    // "src." prefix keep working.
    for (const char* name :
         {"standalone.pdfiumpreview.PDFiumPreview", "src.standalone.pdfiumpreview.PDFiumPreview"}) {
        const auto list = PreviewPdf(configWith(name), requestFor(pdf));
        ASSERT_TRUE(list && list->size() == 1 && (*list)[0]) << name;
    }
}

TEST(PDFiumPreview, PagesAreFittedWithTruncatedSizesInTheOrderAsked)
{
    const base::Config config = configWith("standalone.pdfiumpreview.PDFiumPreview");
    const std::string pdf = testing::samplePdf(
        {{600, 800, "0 g 0 0 10 10 re f", ""}, {70, 30, "", ""}, testing::markedPage()});
    auto list = PreviewPdf(config, requestFor(pdf));
    ASSERT_EQ(list->size(), 1u);
    // 600 x 800 points into 100 x 100 gives a scale of min(100 / 600, 100 / 800) = 0.125, hence 75
    // x 100. The default call wraps the PNG in a data URL; passing false, as below, returns the
    // raw bytes.
    EXPECT_EQ(pngSize(fromDataUrl(*(*list)[0])), std::pair(75, 100));

    PreviewRequest small = requestFor(pdf, {{100, 100}, {300, 300}});
    small.page = 2;
    list = PreviewPdf(config, small, false);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(pngSize(*(*list)[0]), std::pair(100, 42)); // 42.86 truncated
    // 30 * 300 / 70 = 128.57, truncated to 128; rounding would give 129 here and 43 above.
    EXPECT_EQ(pngSize(*(*list)[1]), std::pair(300, 128));

    // A viewport on the top-left mark alone: the picture is all mark.
    PreviewRequest mark = requestFor(pdf, {{80, 80}}, {0, 0, 40, 20});
    // The viewport is 40 x 20 points measured from the top left, so fitting it into 80 x 80
    // doubles it to 80 x 40 pixels.
    mark.page = 3;
    list = PreviewPdf(config, mark, false);
    const image::Raster r = image::readPng(*(*list)[0]);
    ASSERT_EQ(std::pair(r.width(), r.height()), std::pair(80, 40));
    // Rows hold four bytes a pixel, so the index 4 * x reads the red byte of column x. One probe
    // sits in the middle and one near the top right corner, where paper would show if the cut were
    // too wide.
    EXPECT_LT(r.row(20)[4 * 40], 32);
    EXPECT_LT(r.row(3)[4 * 76], 32);

    // Asking for no sizes gives a list that is present but empty; the service creator answers the
    // same request with no list at all.
    EXPECT_TRUE(PreviewPdf(config, requestFor(pdf, {}))->empty());
}

TEST(PDFiumPreview, SmallPreviewsAreOversampledMoreThanLargeOnes)
{
    struct Case {
        int width, height, level;
    };
    // The level follows the number of pixels, not the longer side: 181 x 181 = 32761 still gets 4
    // while 182 x 181 = 32942 gets 2, and the thin 1 x 100000 gets 2 like 400 x 200. 46340 squared
    // is 2147395600, the largest square that fits a signed 32-bit int.
    for (const Case& c :
         {Case{75, 100, 4}, Case{181, 181, 4}, Case{182, 181, 2}, Case{400, 200, 2},
          Case{600, 300, 1}, Case{1200, 600, 1}, Case{1, 100000, 2}, Case{46340, 46340, 1}})
        EXPECT_EQ(previewOversampling(c.width, c.height), c.level) << c.width << " x " << c.height;
}

TEST(PDFiumPreview, ADesignerSizedPictureKeepsItsBarcodeReadable)
{
    // A label of about 100 x 50 mm with an EAN-13 of 0.33 mm modules, as the designer asks for
    // it for a screen and for a screen of twice the pixels.
    const std::bitset<95> modules = barcode::Ean13Bitmap("4006381333931");
    // Millimetres to points: 0.33 * 72 / 25.4 is about 0.935. The 280 point page drawn 600 pixels
    // wide has 600 / 280 = 2.14 pixels a point, so a module is only about 2 pixels wide, and about
    // 4 in the larger picture.
    const double module = 0.33 * 72 / 25.4;
    std::string bars = "0 g\n";
    // The highest bit, number 94, is the leftmost module, so the index runs backwards while x
    // grows. Without the reversal the symbol would be drawn mirrored. Each dark module becomes its
    // own rectangle, 80 points high.
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (modules[modules.size() - 1 - i])
            bars +=
                base::format("{} 30 {} 80 re f\n", 40 + static_cast<double>(i) * module, module);
    const std::string pdf = testing::samplePdf({{280, 140, bars, ""}});
    const auto list = PreviewPdf(configWith("standalone.pdfiumpreview.PDFiumPreview"),
                                 requestFor(pdf, {{600, 600}, {1200, 1200}}), false);
    ASSERT_EQ(list->size(), 2u);
    testing::TempDir dir;
    for (const auto& [entry, width] : {std::pair{(*list)[0], 600}, std::pair{(*list)[1], 1200}}) {
        ASSERT_TRUE(entry);
        const image::Raster picture = image::readPng(*entry);
        EXPECT_EQ(picture.mode(), image::PixelMode::RGBA);
        EXPECT_EQ(std::pair(picture.width(), picture.height()), std::pair(width, width / 2));
        // The decoder reads from a file, so each picture is written out first; the second one
        // reuses the name of the first.
        const testing::Decoded read = testing::zbar(dir.write("preview.png", *entry));
        EXPECT_NE(read.output.find("EAN-13:4006381333931"), std::string::npos) << read.output;
    }
}

TEST(PDFiumPreview, AnUnreadableDocumentGivesAnEmptyEntryForEverySize)
{
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    const auto list = PreviewPdf(configWith("standalone.pdfiumpreview.PDFiumPreview"),
                                 requestFor("%PDF-1.4 broken", {{100, 100}, {50, 50}}));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_FALSE((*list)[0]);
    EXPECT_FALSE((*list)[1]);
    // The rasteriser opens it with a page of no size: the document's fault, told once as a
    // warning, never as an error line.
    std::vector<std::string> logged;
    // Only lines of the creator's own logger count. Comparing the whole list, rather than looking
    // for one line, also proves that two sizes still give a single warning.
    for (const base::LogRecord& record : memory->records())
        if (record.logger == "pdfiumpreview")
            logged.push_back(std::string(base::levelName(record.level)) + " " + record.message);
    EXPECT_EQ(logged, std::vector<std::string>{
                          "WARNING No preview: the page has no width or height (0 × 0)"});
}

// A converter service on loopback that answers each request with the status next in line and
// keeps the requests' bodies.
class FakeConverter {
public:
    // The list of statuses must not be empty, as its size is the divisor of the index. The server
    // is the last member, so it is built after the state its handler uses and destroyed before it.
    explicit FakeConverter(std::vector<int> statuses)
        : statuses_(std::move(statuses)), server_([this](const auto& exchange) {
              std::lock_guard lock(mutex_);
              bodies_.push_back(exchange->request().body.str());
              net::HttpResponse response;
              // The statuses repeat in a circle: with {200, 404, 200} the fourth request has index
              // 3 % 3 = 0 and gets 200 again. The body numbers the request from 1, so a test can
              // tell which answer landed in which entry.
              response.status = statuses_[(bodies_.size() - 1) % statuses_.size()];
              response.body = "PNG#" + std::to_string(bodies_.size());
              exchange->respond(std::move(response));
          })
    {
    }
    std::string url() const { return server_.url("/convert"); }
    // Hands out a copy made under the lock, so a test can inspect it while the handler may append.
    // The copy does not grow: call again after further requests.
    std::vector<std::string> bodies() const
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    std::vector<int> statuses_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    testing::TestServer server_;
};

bool hasField(const std::string& body, const std::string& name, const std::string& value)
{
    // The blank line must follow the name directly and the line end must follow the value, so a
    // search for "1" does not match a field holding "10".
    return body.find("name=\"" + name + "\"\r\n\r\n" + value + "\r\n") != std::string::npos;
}

TEST(ServicePreview, EachSizeIsOneRequestAndOtherStatusesGiveNoValue)
{
    FakeConverter service({200, 404, 200});
    const base::Config config = configWith("previewpdf.ServicePreview", service.url());
    const std::string pdf = testing::samplePdf({testing::markedPage()});
    auto list = PreviewPdf(config, requestFor(pdf, {{100, 100}, {200, 50}, {600, 600}}), false);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], "PNG#1");
    // A refused size leaves an empty entry in its place and the later sizes are still asked for,
    // so entries stay aligned with the sizes of the request.
    EXPECT_EQ((*list)[1], std::nullopt);
    EXPECT_EQ((*list)[2], "PNG#3");
    const auto bodies = service.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    // Without a viewport the coordinates go out as a plain "0"; with one, a zero is written "0.0",
    // as the later request shows. Both spellings are part of what the service receives.
    for (const char* coordinate : {"x0", "y0", "x1", "y1"})
        EXPECT_TRUE(hasField(bodies[0], coordinate, "0"));
    EXPECT_TRUE(hasField(bodies[0], "page", "1"));
    EXPECT_TRUE(hasField(bodies[1], "maxWidth", "200"));
    EXPECT_TRUE(hasField(bodies[1], "maxHeight", "50"));
    EXPECT_NE(bodies[0].find("filename=\"pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + pdf),
              std::string::npos);

    PreviewRequest label = requestFor(pdf, {{100, 100}}, {0, 0, 14.173228346456693, 28.5});
    list = PreviewPdf(config, label);
    EXPECT_EQ((*list)[0], "data:image/png;base64," + base::base64Encode("PNG#4"));
    EXPECT_TRUE(hasField(service.bodies()[3], "x0", "0.0"));
    // The number must arrive with all its digits: it is 5 mm in points, and a shortened form would
    // move the edge of the cut.
    EXPECT_TRUE(hasField(service.bodies()[3], "x1", "14.173228346456693"));
    EXPECT_TRUE(hasField(service.bodies()[3], "y1", "28.5"));

    EXPECT_EQ(PreviewPdf(config, requestFor(pdf, {})), std::nullopt);
    EXPECT_TRUE(PreviewPdf(configWith("previewpdf.ServicePreview"), requestFor(pdf))->empty());
    // Neither the request without sizes nor the configuration without a URL reached the service,
    // so the count stays at the three sizes plus the label.
    EXPECT_EQ(service.bodies().size(), 4u);
}

TEST(ServicePreview, LargeDocumentsAreCutToTheirPageAndFailuresEndTheList)
{
    FakeConverter service({200});
    const base::Config config = configWith("previewpdf.ServicePreview", service.url());
    // Two pages, padded past 1 MiB by a comment in the second page's content.
    const std::string big = testing::samplePdf(
        {testing::markedPage(), {300, 300, "% " + std::string(1 << 20, 'x') + "\n", ""}});
    PreviewRequest request = requestFor(big);
    request.page = 2;
    ASSERT_EQ(PreviewPdf(config, request, false)->size(), 1u);
    const std::string body = service.bodies().at(0);
    // The document asked for page 2, but what is sent holds that page alone, so the number sent
    // has to become 1.
    EXPECT_TRUE(hasField(body, "page", "1"));
    const std::size_t start = body.find("%PDF");
    // The PDF runs from its header to the line end before the closing boundary. Searching from the
    // back matters, as the document's own bytes might contain the same sequence.
    PdfFileReader sent(body.substr(start, body.rfind("\r\n--") - start));
    EXPECT_EQ(sent.getNumPages(), 1);
    EXPECT_EQ(sent.pageBox(0, PageBox::Media), (PdfRect{0, 0, 300, 300}));

    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    request.page = 7; // beyond the end: fails before the first request
    EXPECT_TRUE(PreviewPdf(config, request)->empty());
    // A service that is not there: the list ends at the first size.
    const auto refused =
        PreviewPdf(configWith("previewpdf.ServicePreview", "http://127.0.0.1:1/"),
                   requestFor(testing::samplePdf({testing::markedPage()}), {{10, 10}, {20, 20}}));
    EXPECT_TRUE(refused->empty());
    int logged = 0;
    for (const base::LogRecord& record : memory->records())
        logged += record.logger == "previewpdf" && record.message == "Create preview";
    // One line for the page beyond the end and one for the refused connection: the second size is
    // not tried after the first failed. An HTTP error status, by contrast, only empties its own
    // entry.
    EXPECT_EQ(logged, 2);
}

// A converter program for the tests: pdftoppm at 72 dpi, one pixel per point, as the
// convention asks; or one that fails, or one that writes nothing.
class ConverterScripts {
public:
    ConverterScripts()
    {
        // The program gets the picture's path as its second argument and the PDF's as its third.
        // pdftoppm appends ".png" to the name it is given, so the script strips the suffix first;
        // otherwise the picture would land in "x.png.png". With -singlefile only the first page is
        // drawn.
        drawing = write("draw", "exec pdftoppm -r 72 -png -singlefile \"$3\" \"${2%.png}\"\n");
        failing = write("fail", "exit 1\n");
        // Exits with success but writes no picture, so the exit status alone cannot decide whether
        // there is a result.
        silent = write("silent", "exit 0\n");
    }
    std::string drawing, failing, silent;

private:
    std::string write(const std::string& name, const std::string& body)
    {
        const std::string path = dir_.write(name, "#!/bin/sh\n" + body);
        // The file needs the execute bit to be started directly by its path; the "#!/bin/sh" line
        // then picks the shell.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Declared after the paths, so it is built after them. That is why the scripts are written in
    // the constructor's body and not in an initializer list.
    testing::TempDir dir_;
};

// Looks in the working folder, where a prefix without a directory puts the files. The prefix ends
// in a dash, so process 12 does not mistake the files of process 123 for its own.
bool tempFilesLeft()
{
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with(tempPrefix()))
            return true;
    return false;
}

// Exposes one size's page adaptation.
class AdaptedPage : public ProcessPreview {
public:
    using ProcessPreview::ProcessPreview;
    // The adaptation takes no arguments and works for the current size, so both fields must be set
    // before the call.
    std::string forSize(int w, int h)
    {
        curWidth_ = w;
        curHeight_ = h;
        return extractPdf();
    }
};

TEST(ProcessPreview, TheViewportBecomesEveryBoxScaledToTheSize)
{
    const std::string pdf = testing::samplePdf({{200, 300, "", "/CropBox [0 0 100 150]"}});
    const base::Config config = configWith("previewpdf.ProcessPreview");
    // The viewport counts from the top left, PDF boxes from the bottom left. At 200 x 100 the 100
    // x 50 cut is doubled, the page becomes 600 high, and y runs from 600 - 140 = 460 to 600 - 40
    // = 560. The height is that of the MediaBox, 300, not the CropBox's 150.
    AdaptedPage cut(config, requestFor(pdf, {}, {10, 20, 110, 70}));
    PdfFileReader a(cut.forSize(200, 100));
    for (PageBox box : {PageBox::Media, PageBox::Crop, PageBox::Trim, PageBox::Art, PageBox::Bleed})
        EXPECT_EQ(a.pageBox(0, box), (PdfRect{20, 460, 220, 560}));
    // Asked again, the page starts from the stored one.
    PdfFileReader again(cut.forSize(100, 100));
    EXPECT_EQ(again.pageBox(0, PageBox::Media), (PdfRect{10, 230, 110, 280}));

    // Without a viewport the page is fitted by its ArtBox (here its CropBox), and its own
    // CropBox scales with it instead of cutting the picture off.
    AdaptedPage whole(config, requestFor(pdf));
    PdfFileReader b(whole.forSize(50, 100)); // half: 50 / 100 wins over 100 / 150
    EXPECT_EQ(b.pageBox(0, PageBox::Media), (PdfRect{0, 0, 100, 150}));
    EXPECT_EQ(b.pageBox(0, PageBox::Crop), (PdfRect{0, 0, 50, 75}));
}

TEST(ProcessPreview, TheProgramDrawsEachSizeAndLeavesNoFiles)
{
    ConverterScripts scripts;
    const std::string pdf = testing::samplePdf({testing::markedPage()});
    auto list = PreviewPdf(configWith("previewpdf.ProcessPreview", "", scripts.drawing),
                           requestFor(pdf, {{100, 100}, {600, 600}}, {0, 0, 100, 50}), false);
    ASSERT_EQ(list->size(), 2u);
    ASSERT_TRUE((*list)[0] && (*list)[1]);
    EXPECT_EQ(pngSize(*(*list)[0]), std::pair(100, 50));
    EXPECT_EQ(pngSize(*(*list)[1]), std::pair(600, 300));
    const image::Raster r = image::readPng(*(*list)[1]);
    // In the 600 pixel picture a point is 6 pixels, so column 100, row 50 is about (17, 8) in the
    // page, inside the mark, and column 400, row 200 is about (67, 33), on paper.
    EXPECT_LT(r.row(50)[4 * 100], 64); // the mark, top left, in both sizes
    EXPECT_GT(r.row(200)[4 * 400], 192);
    EXPECT_FALSE(tempFilesLeft());

    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // A failed exit, a success without a picture and a program that cannot be started all end
    // alike: an empty entry, no exception and no file left behind.
    for (const std::string& program : {scripts.failing, scripts.silent, std::string("/no/such")}) {
        list = PreviewPdf(configWith("previewpdf.ProcessPreview", "", program),
                          requestFor(pdf, {{10, 10}}));
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0], std::nullopt) << program;
        EXPECT_FALSE(tempFilesLeft());
    }
    EXPECT_TRUE(memory->contains("Creating preview"));
}

TEST(ConverterPages, SmallUnchangedDocumentsGoWholeAndEverythingElseAsOnePage)
{
    const base::Config config = configWith("", "", "");
    const std::string small = testing::samplePdf({{50, 50, "", ""}, {200, 100, "", ""}});
    ProcessPDFDocument doc(config, std::make_shared<const std::string>(small));
    EXPECT_EQ(doc.getPageCount(), 2);
    auto page = doc.loadPage(2);
    EXPECT_EQ(page->fullWidth(), 200);
    EXPECT_EQ(page->getPageHeight(), 100);
    // At the page's own size nothing has to change, so the original bytes come back with the
    // page's number in them. Any scaling, as in the next call, yields a one-page document and
    // therefore number 1.
    EXPECT_EQ(page->extractPdf(200, 100), std::pair(small, 2));
    EXPECT_FALSE(page->reloadRequired());
    auto [scaled, number] = page->extractPdf(100, 100);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(PdfFileReader(scaled).pageBox(0, PageBox::Media), (PdfRect{0, 0, 100, 50}));
    EXPECT_TRUE(page->reloadRequired());

    ProcessPDFDocument locked(config, std::make_shared<const std::string>(small), "secret");
    // The size is unchanged and the bytes are the same as before; the password alone makes the
    // page be cut out, which the number 1 instead of 2 shows.
    EXPECT_EQ(locked.loadPage(2)->extractPdf(200, 100).second, 1); // never the bytes whole
    const std::string big =
        testing::samplePdf({{200, 100, "% " + std::string(1 << 20, 'x') + "\n", ""}});
    ProcessPDFDocument large(config, std::make_shared<const std::string>(big));
    EXPECT_EQ(large.loadPage()->extractPdf(200, 100).second, 1);
    EXPECT_THROW(doc.loadPage(3), base::RangeError);
}

TEST(ConverterPages, AViewportCutsEveryBoxAndTurnsGoCounterClockwise)
{
    testing::TempDir dir;
    const base::Config config = configWith("", "", "");
    ProcessPDFDocument doc(
        config, std::make_shared<const std::string>(testing::samplePdf({{595, 842, "", ""}})));
    auto page = doc.loadPage();
    page->setViewport({10, 20, 110, 70});
    auto [cut, number] = page->extractPdf(100, 50);
    EXPECT_EQ(number, 1);
    PdfFileReader reader(cut);
    // At scale 1 only the direction of y changes: 842 - 70 = 772 and 842 - 20 = 822.
    for (PageBox box : {PageBox::Media, PageBox::Crop, PageBox::Trim, PageBox::Art, PageBox::Bleed})
        EXPECT_EQ(reader.pageBox(0, box), (PdfRect{10, 772, 110, 822}));
    // No render has ended, so the viewport still holds; the page is cut from the stored one
    // again, not from the page cut before.
    EXPECT_EQ(PdfFileReader(page->extractPdf(100, 50).first).pageBox(0, PageBox::Media),
              (PdfRect{10, 772, 110, 822}));

    page->setViewport({});
    // The size asked for is that of the turned page, hence 842 x 595 for a 595 x 842 page. PDF
    // counts its Rotate entry clockwise, so 90 degrees counter-clockwise is stored as 270.
    const std::string turned = dir.write("turned.pdf", page->extractPdf(842, 595, 90).first);
    EXPECT_NE(testing::runProgram({"pdfinfo", turned}).output.find("Page rot:        270"),
              std::string::npos);
}

TEST(ConverterPages, TheProgramRendersAndAViewportServesOneRender)
{
    ConverterScripts scripts;
    const base::Config drawing = configWith("", "", scripts.drawing);
    ProcessPDFDocument doc(
        drawing, std::make_shared<const std::string>(testing::samplePdf({testing::markedPage()})));
    auto page = doc.loadPage();
    page->setViewport({0, 0, 100, 50});
    const image::Raster r = page->render(60, 30, 0, 2, true);
    EXPECT_EQ(std::pair(r.width(), r.height()), std::pair(60, 30));
    EXPECT_EQ(r.mode(), image::PixelMode::One);
    // 60 pixels for 100 points is a scale of 0.6, so pixel (5, 3) lies near point (8, 5) in the
    // mark. In this one-bit picture a clear bit is dark and a set bit is paper.
    EXPECT_FALSE(r.bit(5, 3));  // the mark
    EXPECT_TRUE(r.bit(40, 20)); // paper
    // The finished render has dropped the viewport: the page reports its full width again and the
    // next render shows all of it. A caller that wants the same cut twice must set it before each
    // render.
    EXPECT_FALSE(page->customViewport());
    EXPECT_EQ(page->getPageWidth(), 200);
    const image::Raster whole = page->render(200, 100);
    EXPECT_EQ(std::pair(whole.width(), whole.height()), std::pair(200, 100));
    EXPECT_FALSE(tempFilesLeft());

    const base::Config fails = configWith("", "", scripts.failing);
    ProcessPDFDocument failing(
        fails, std::make_shared<const std::string>(testing::samplePdf({testing::markedPage()})));
    auto broken = failing.loadPage();
    // Here a failing program raises an error, where the preview list would hold an empty entry.
    // The temporary files must be gone on this path too.
    EXPECT_THROW(broken->render(100, 50), base::ValueError);
    EXPECT_TRUE(broken->reloadRequired());
    EXPECT_FALSE(tempFilesLeft());
}

TEST(ConverterPages, AServiceThatRefusesGivesNoPicture)
{
    FakeConverter service({500});
    const base::Config config = configWith("", service.url());
    ServicePDFDocument doc(
        config, std::make_shared<const std::string>(testing::samplePdf({testing::markedPage()})));
    EXPECT_THROW(doc.loadPage()->render(200, 100), base::ValueError);
    // A refused render is not tried again: the service has seen exactly one request.
    ASSERT_EQ(service.bodies().size(), 1u);
    EXPECT_TRUE(hasField(service.bodies()[0], "page", "1"));
}

} // namespace
} // namespace dravo::pdf
