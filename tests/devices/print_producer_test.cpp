/*
 * Drives the printing classes and the command-line tool against a FakeSpooler, which records jobs
 * in `submitted` or `filed` instead of reaching a printer. Sample pages with dark marks near their
 * top corners go in, and the PDF of the recorded job is rendered at one pixel a point. Dark and
 * light pixels then show where a page landed and which way it was turned. The later tests go below
 * PrintProducer to DeviceContext and spoolTitle, and above it to DoPrint and pdfPrinterMain. Tests
 * that print several times share one spooler, so their expected job counts add up.
 */
#include "base/error.h"
#include "devices/local/pdf_printer_tool.h"
#include "devices/local/print_producer.h"
#include "devices/local/printer_device_context.h"
#include "fake_spooler.h"
#include "support/pdf_tools.h"
#include "support/sample_pdf.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace dravo::devices {
namespace {

using testing::FakeSpooler;
using testing::PdfFile;
using testing::Picture;

// Repeats one page of 200 x 100 points, dark at (20, 10) and (190, 5) counted from the top left.
// The two marks differ in size, so a turned page cannot pass for an upright one. The bytes are
// shared because a PrintRequest holds them by shared pointer.
std::shared_ptr<const std::string> marked(int pages = 1)
{
    return std::make_shared<const std::string>(
        testing::samplePdf(std::vector<testing::SamplePage>(pages, testing::markedPage())));
}

// Sets only the printer, the name and the bytes; page range, file name and output file keep their
// defaults until a test changes them. A null `pdf` is passed on as it is, which the failure test
// relies on.
PrintRequest requestFor(const std::string& printer, std::shared_ptr<const std::string> pdf)
{
    PrintRequest request;
    request.printer = printer;
    request.docName = "Shelf labels";
    request.pdf = std::move(pdf);
    return request;
}

// The sheet as a picture at one pixel a point.
Picture sheetOf(const std::string& spoolPdf, int page = 1)
{
    // Pages count from 1 here, as they do in print requests. At 72 dpi a pixel position equals a
    // distance in points from the top left corner.
    const PdfFile file(spoolPdf);
    return Picture(file.render(page, 72));
}

TEST(PrintProducer, ALandscapePageTurnsOnAPortraitSheetAtTheSheetsCorner)
{
    // With and without unprintable margins: the page is anchored at the physical corner.
    for (const SpoolMedia& media : {testing::a4(), testing::a4(400, 500)}) {
        FakeSpooler spooler;
        spooler.add("Office", 300, 300, media);
        PrintProducer(spooler).printPdf(requestFor("Office", marked()));
        ASSERT_EQ(spooler.submitted.size(), 1u);
        const Picture sheet = sheetOf(*spooler.submitted[0].pdf);
        // A4 is 2480 x 3507 dots at 300 dpi: 595.2 x 841.68 points, rendered to whole pixels.
        EXPECT_EQ(sheet.width(), 596);
        // A clockwise quarter turn takes a point (x, y) of the 100 points high page to (100 - y,
        // x). The large mark's (20, 10) comes to (90, 20) and the small mark's (190, 5) to (95,
        // 190).
        EXPECT_EQ(sheet.height(), 842);
        // Turned clockwise: the 40 x 20 mark of the top-left corner now stands at the top
        // right of a 100 x 200 box, the small one of the top right at its bottom right.
        EXPECT_TRUE(sheet.dark(90, 20)) << media.left;
        EXPECT_TRUE(sheet.dark(95, 190)) << media.left;
        // The large mark's place on an unturned page must now be blank. The next two points lie
        // just right of the 100 points wide box and in its middle, so a page that is shifted or
        // filled in fails too.
        EXPECT_FALSE(sheet.dark(20, 10)) << media.left;
        EXPECT_FALSE(sheet.dark(105, 20)) << media.left;
        EXPECT_FALSE(sheet.dark(50, 100)) << media.left;
    }
}

// The counterpart of the turned page: sheet and page are both wider than high, so the marks must
// stay at their untransformed places, (20, 10) and (190, 5). The point (60, 10) lies beyond the 40
// points wide mark and would be dark if the page were enlarged to fill the sheet.
TEST(PrintProducer, APageKeepsItsOrientationOnASheetOfItsOwnKind)
{
    FakeSpooler spooler;
    spooler.add("Wide", 300, 300, SpoolMedia{29700, 21000, 0, 0, 0, 0}); // A4 landscape
    PrintProducer(spooler).printPdf(requestFor("Wide", marked()));
    const Picture sheet = sheetOf(*spooler.submitted.at(0).pdf);
    EXPECT_EQ(sheet.width(), 842);
    EXPECT_TRUE(sheet.dark(20, 10));
    EXPECT_TRUE(sheet.dark(190, 5));
    EXPECT_FALSE(sheet.dark(60, 10));
}

TEST(PrintProducer, AQueueWithoutMediaPrintsEachPageOnASheetOfItsSize)
{
    FakeSpooler spooler;
    // No media is given, so the sheet has to come from the page itself: 200 x 100 points make 200
    // x 100 pixels. The second page is the one rendered, which shows that later pages get their
    // own sheet and content as well.
    spooler.add("Raw", 72, 72);
    PrintProducer(spooler).printPdf(requestFor("Raw", marked(2)));
    ASSERT_EQ(spooler.submitted.size(), 1u);
    const PdfFile file(*spooler.submitted[0].pdf);
    EXPECT_EQ(file.pageCount(), 2);
    const Picture sheet(file.render(2, 72));
    EXPECT_EQ(sheet.width(), 200);
    EXPECT_EQ(sheet.height(), 100);
    EXPECT_TRUE(sheet.dark(20, 10));
    EXPECT_TRUE(sheet.dark(190, 5));
}

// The queue has no media, so the sheet takes the size the page has after cropping and turning.
// /Rotate 90 swaps 200 x 100 to 100 x 200 and moves (20, 10) to (90, 20). The crop box keeps the
// upper left 100 x 50 points, which drops the small mark. With both, a turn of 270 degrees takes
// (x, y) to (y, 100 - x), so (20, 10) ends at (10, 80).
TEST(PrintProducer, APageKeepsItsOwnRotationAndCropBox)
{
    struct Case {
        std::string extra;
        int width, height;
        std::pair<int, int> dark, light;
    };
    for (const Case& c :
         {Case{"/Rotate 90", 100, 200, {90, 20}, {20, 10}},
          Case{"/CropBox [0 50 100 100]", 100, 50, {20, 10}, {90, 40}},
          Case{"/Rotate 270 /CropBox [0 50 100 100]", 50, 100, {10, 80}, {40, 10}}}) {
        testing::SamplePage page = testing::markedPage();
        page.extra = c.extra;
        FakeSpooler spooler;
        spooler.add("Raw", 72, 72);
        PrintProducer(spooler).printPdf(
            requestFor("Raw", std::make_shared<const std::string>(testing::samplePdf({page}))));
        const Picture sheet = sheetOf(*spooler.submitted.at(0).pdf);
        EXPECT_EQ(sheet.width(), c.width) << c.extra;
        EXPECT_EQ(sheet.height(), c.height) << c.extra;
        EXPECT_TRUE(sheet.dark(c.dark.first, c.dark.second)) << c.extra;
        EXPECT_FALSE(sheet.dark(c.light.first, c.light.second)) << c.extra;
    }
}

TEST(PrintProducer, ThePageStaysVectorAndTheJobCarriesItsNameAndOptions)
{
    FakeSpooler spooler;
    spooler.add("Office", 600, 600, testing::a4());
    PrintRequest request = requestFor("Office", marked());
    // The tab and the line feed are dropped before the length is cut. "Shelflabels" has 11 bytes,
    // so 244 of the 300 letters fit into the limit of 255.
    request.docName = "Shelf\tlabels\n" + std::string(300, 'x');
    PrintProducer(spooler).printPdf(request);
    const SpoolJob& job = spooler.submitted.at(0);
    EXPECT_EQ(job.printer, "Office");
    EXPECT_EQ(job.title, "Shelflabels" + std::string(244, 'x'));
    // The page is already placed and turned for its sheet, so the options ask the print system not
    // to scale or rotate it again; orientation 3 is portrait in IPP. The comparison is on a
    // vector, so the order of the options counts too.
    EXPECT_EQ(job.options,
              (std::vector<std::pair<std::string, std::string>>{{"print-scaling", "none"},
                                                                {"orientation-requested", "3"},
                                                                {"nopdfAutoRotate", ""}}));
    const PdfFile file(*job.pdf);
    EXPECT_EQ(file.check().status, 0) << file.check().output;
    const std::vector<std::string> contents = file.pageContents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_NE(contents[0].find(" Do"), std::string::npos); // a placed form, not a picture
    // BI opens an inline image in a PDF content stream. Together with the Do above, its absence
    // shows that the page was not turned into pixels.
    EXPECT_EQ(testing::count(contents[0], "BI"), 0);
}

// A missing last page, 0 and a number past the end each mean the document's last page, and a first
// page below 1 counts as 1. So {3, none} of five pages gives pages 3 to 5, three sheets, and {-4,
// 1} gives one. Clamping does not swap a reversed range: {4, 2} stays empty and hands on no job.
TEST(PrintProducer, ThePageRangeIsClampedToTheDocument)
{
    struct Case {
        int firstPage;
        std::optional<int> lastPage;
        int sheets;
    };
    for (const Case& c : {Case{1, std::nullopt, 5}, Case{1, 0, 5}, Case{1, 9, 5}, Case{1, 2, 2},
                          Case{3, std::nullopt, 3}, Case{0, 2, 2}, Case{-4, 1, 1}, Case{4, 2, 0}}) {
        FakeSpooler spooler;
        spooler.add("Raw", 72, 72);
        PrintRequest request = requestFor("Raw", marked(5));
        request.firstPage = c.firstPage;
        request.lastPage = c.lastPage;
        PrintProducer(spooler).printPdf(request);
        if (c.sheets == 0) {
            EXPECT_TRUE(spooler.submitted.empty()) << "an empty job is not handed on";
            continue;
        }
        ASSERT_EQ(spooler.submitted.size(), 1u) << c.firstPage;
        EXPECT_EQ(PdfFile(*spooler.submitted[0].pdf).pageCount(), c.sheets) << c.firstPage;
    }
}

// One producer and one spooler serve all the failing calls, so the final check covers every one of
// them: none may leave a job behind, whether it fails on the request, the document or the spooler.
TEST(PrintProducer, FailuresRaiseAndLeaveNoJob)
{
    FakeSpooler spooler;
    spooler.add("Office", 300, 300, testing::a4());
    PrintProducer producer(spooler);
    EXPECT_THROW(producer.printPdf(requestFor("Nowhere", marked())), base::ValueError);
    EXPECT_THROW(producer.printPdf(requestFor("Office", nullptr)), base::ValueError);
    EXPECT_THROW(producer.printPdf(
                     requestFor("Office", std::make_shared<const std::string>("%PDF-1.4 broken"))),
                 base::ValueError);
    // The request still carries readable bytes. The error therefore shows that a file name which
    // cannot be opened does not fall back to them.
    PrintRequest missingFile = requestFor("Office", marked());
    missingFile.pdfName = "/nonexistent/labels.pdf";
    EXPECT_THROW(producer.printPdf(missingFile), base::Error);
    // The flag stays set for later calls, so this case comes last. Here the request itself is good
    // and the spooler fails, which has its own error type, SystemError.
    spooler.refuse = true;
    EXPECT_THROW(producer.printPdf(requestFor("Office", marked())), base::SystemError);
    EXPECT_TRUE(spooler.submitted.empty());
}

TEST(PrintProducer, AFileNameIsPrintedAndAnOutputFileGetsTheDriversData)
{
    testing::TempDir dir;
    const std::string pdfPath = (dir.path() / "labels.pdf").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(pdfPath, std::ios::binary) << *marked(3);
    FakeSpooler spooler;
    spooler.add("Office", 300, 300, testing::a4());
    // The bytes have one page and the file has three, so the page count at the end tells which
    // source was printed.
    PrintRequest request = requestFor("Office", marked(1));
    request.pdfName = pdfPath; // wins over the bytes
    request.prnFile = (dir.path() / "labels.prn").string();
    PrintProducer(spooler).printPdf(request);
    EXPECT_TRUE(spooler.submitted.empty());
    ASSERT_EQ(spooler.filed.size(), 1u);
    EXPECT_EQ(spooler.filed[0].first, request.prnFile);
    EXPECT_EQ(PdfFile(*spooler.filed[0].second.pdf).pageCount(), 3);
}

// DoPrint writes the values it filled in back into `parms`, where the caller can read them. The
// first call fails for want of a default printer, and the same `parms` must still work once there
// is one.
TEST(PrintProducer, DoPrintFillsInTheDefaultPrinterAndTheFileAsName)
{
    testing::TempDir dir;
    const std::string pdfPath = (dir.path() / "labels.pdf").string();
    std::ofstream(pdfPath, std::ios::binary) << *marked(2);
    FakeSpooler spooler;
    spooler.add("Office", 72, 72);
    DoPrintParms parms{std::nullopt, std::nullopt, pdfPath, ""};
    EXPECT_THROW(DoPrint(parms, spooler), base::ValueError); // no default printer
    spooler.defaultName = "Office";
    DoPrint(parms, spooler);
    EXPECT_EQ(parms.printer, "Office");
    EXPECT_EQ(parms.docName, pdfPath);
    ASSERT_EQ(spooler.submitted.size(), 1u);
    EXPECT_EQ(spooler.submitted[0].title, pdfPath);
    EXPECT_EQ(PdfFile(*spooler.submitted[0].pdf).pageCount(), 2);
}

// Sizes are hundredths of a millimetre and are cut, not rounded, to whole dots for each axis:
// 21000 / 2540 * 300 = 2480.3 gives 2480, and 29700 / 2540 * 600 = 7015.7 gives 7015. The margins
// stand in the order left, bottom, right, top, so the top offset comes from 700: 165 dots at 600
// dpi. Each margin is cut before it is subtracted: 2480 - 47 - 70 = 2363, where converting the
// remaining 20000 at once would give 2362.
TEST(DeviceContext, MeasuresTheDefaultSheetInDots)
{
    FakeSpooler spooler;
    spooler.add("Office", 300, 600, SpoolMedia{21000, 29700, 400, 500, 600, 700});
    DeviceContext dc("Office", spooler);
    ASSERT_NE(dc.hDC(), nullptr);
    EXPECT_EQ(dc.getResolution(), std::pair(300, 600));
    EXPECT_EQ(dc.getPageSize(), std::pair(2480, 7015));
    EXPECT_EQ(dc.getPageOffsets(), std::pair(47, 165));      // left, then top
    EXPECT_EQ(dc.getPrintableArea(), std::pair(2363, 6732)); // less all four margins
    EXPECT_EQ(dc.getPlanes(), 1);
    EXPECT_EQ(dc.GetDeviceCaps(4711), 0);
    // Closing twice is allowed. Afterwards the handle is null and the measures read as zero
    // instead of raising.
    dc.close();
    dc.close();
    EXPECT_EQ(dc.hDC(), nullptr);
    EXPECT_EQ(dc.getResolution(), std::pair(0, 0));

    // An unknown printer does not fail in the constructor. The null handle tells of it, and the
    // error is raised when a document is started.
    DeviceContext unknown("Nowhere", spooler);
    EXPECT_EQ(unknown.hDC(), nullptr);
    EXPECT_THROW(unknown.StartDoc({}, [] {}), base::ValueError);
}

TEST(DeviceContext, AJobEndedByAnErrorOrWithoutPagesSubmitsNothing)
{
    FakeSpooler spooler;
    spooler.add("Office", 300, 300, testing::a4());
    DeviceContext dc("Office", spooler);
    const auto pdf = marked();
    // The first page is complete when the second one throws. The error passes through both
    // callbacks to the caller, and the finished page is discarded with the job.
    EXPECT_THROW(dc.StartDoc({"Labels"},
                             [&] {
                                 dc.StartPage([&] { dc.drawPage({pdf, 1}, 0, 0, 100, 50, 0); });
                                 dc.StartPage([] { throw base::ValueError("drawing failed"); });
                             }),
                 base::ValueError);
    // A document without pages is no error; it simply submits nothing.
    dc.StartDoc({"Nothing"}, [] {});
    EXPECT_TRUE(spooler.submitted.empty());
    // Drawing outside a page, or a page that is not there, is refused.
    EXPECT_THROW(dc.drawPage({pdf, 1}, 0, 0, 10, 10, 0), base::Error);
    EXPECT_THROW(dc.StartDoc({"Labels"},
                             [&] {
                                 dc.StartPage([&] { dc.drawPage({pdf, 2}, 0, 0, 10, 10, 0); });
                             }),
                 base::ValueError);
    // The device context is usable again afterwards.
    dc.StartDoc({"Labels"}, [&] { dc.StartPage([&] { dc.drawPage({pdf, 1}, 0, 0, 10, 10, 0); }); });
    EXPECT_EQ(spooler.submitted.size(), 1u);
}

// The limit is 255 bytes, not characters. With 254 letters before it, the two-byte character would
// end at byte 256, so it is left out whole and 254 bytes remain. A byte that is not valid UTF-8
// becomes U+FFFD, the three bytes EF BF BD.
TEST(SpoolTitle, DropsControlsMendsBytesAndCutsOnACharacter)
{
    EXPECT_EQ(spoolTitle("Labels\x01\x7f 1"), "Labels 1");
    EXPECT_EQ(spoolTitle("a\xff"), "a\xEF\xBF\xBD");
    const std::string umlauts = std::string(254, 'x') + "\xC3\xA4"; // 256 bytes
    EXPECT_EQ(spoolTitle(umlauts), std::string(254, 'x'));
    EXPECT_EQ(spoolTitle(""), "");
}

struct ToolRun {
    int code;
    std::string out, err;
};

// Puts the program name in front, as in argv, and collects both streams. `args` is a copy, so a
// caller's list stays unchanged.
ToolRun runTool(FakeSpooler& spooler, std::vector<std::string> args)
{
    args.insert(args.begin(), "dravo-pdfprinter");
    std::ostringstream out, err;
    const int code = pdfPrinterMain(args, out, err, spooler);
    return {code, out.str(), err.str()};
}

// The exit codes are 0 for success, 2 for a call that must be worded differently, which includes
// naming no printer when there is no default, and 1 for a print that failed or had no pages. The
// count of submitted jobs stays at 2 after the second success, which shows that no later run
// printed.
TEST(PdfPrinterTool, PrintsAFileWithItsOptionsAndTellsUsageFromFailure)
{
    testing::TempDir dir;
    const std::string pdfPath = (dir.path() / "labels.pdf").string();
    std::ofstream(pdfPath, std::ios::binary) << *marked(4);
    FakeSpooler spooler;
    spooler.add("Office", 72, 72);

    // No default printer: one named on the command line still prints.
    ToolRun run =
        runTool(spooler, {"--printer", "Office", "--firstPage=2", "--lastPage", "3", pdfPath});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(spooler.submitted.size(), 1u);
    EXPECT_EQ(spooler.submitted[0].title, "PDF Print");
    EXPECT_EQ(PdfFile(*spooler.submitted[0].pdf).pageCount(), 2);
    EXPECT_TRUE(run.out.empty());

    run = runTool(spooler, {pdfPath});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("no default printer"), std::string::npos) << run.err;

    spooler.defaultName = "Office";
    // The value -1 follows its option as a separate word and must not be taken for another option.
    // It is clamped to page 1, so all four pages print.
    run = runTool(spooler, {"--docName", "Crates", "--firstPage", "-1", pdfPath});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(spooler.submitted.size(), 2u);
    EXPECT_EQ(spooler.submitted[1].title, "Crates");
    EXPECT_EQ(PdfFile(*spooler.submitted[1].pdf).pageCount(), 4);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--firstPage", "two", pdfPath}, {"--colour", pdfPath}, {pdfPath, "more.pdf"}})
        EXPECT_EQ(runTool(spooler, args).code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(runTool(spooler, {"--help"}).code, 0);

    // A range without a page makes no job, and the tool says so instead of a silent success.
    run = runTool(spooler, {"--firstPage", "4", "--lastPage", "2", pdfPath});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Nothing was printed"), std::string::npos) << run.err;
    EXPECT_EQ(spooler.submitted.size(), 2u);

    run = runTool(spooler, {"--printer", "Nowhere", pdfPath});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Nowhere"), std::string::npos);
    EXPECT_EQ(runTool(spooler, {(dir.path() / "missing.pdf").string()}).code, 1);
    EXPECT_EQ(spooler.submitted.size(), 2u);
}

} // namespace
} // namespace dravo::devices
