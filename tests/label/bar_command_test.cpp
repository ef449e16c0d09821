// The barcode command draws every stored kind through the label canvas. Symbols are read back
// from the rendered page by ZXing or zbar; the kinds that neither reads are counted bar by bar.
// Placements are judged from pixels against the placement rules in all four directions.
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "command_sheet.h"
#include "form/form_class.h"
#include "image/png_writer.h"
#include "label/canvas/barcode_drawing.h"
#include "label/commands/bar_command.h"
#include "label/commands/shape_commands.h"
#include "pdf/pdfium_document.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace dravo::label {
namespace {

std::string barEntry(const std::string& kind, const std::string& value, const char* readable,
                     const std::string& more = "")
{
    return base::format(
        R"({{"type": "bar", "position": {{"top": 10, "left": 5, "width": 90, "height": 80}},
            "form": {{"barcodeType": "{}", "humanReadable": "{}",
                      "data": {{"type": "static", "value": "{}"}}{}}}}})",
        kind, readable, value, more);
}

struct Kind {
    const char* stored;
    const char* value;
    const char* format; // ZXing's name, "zbar", or the linear kind to count bars of
    const char* text;   // what the decoder reports
};

void PrintTo(const Kind& k, std::ostream* os)
{
    *os << k.stored;
}

class BarKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(BarKinds, GiveARealSymbol)
{
    const Kind& k = GetParam();
    testing::CommandSheet sheet(400, 200);
    sheet.add<BarCommand>(barEntry(k.stored, k.value, "YES"));
    const testing::PdfFile pdf(sheet.pdf());
    const std::string png = pdf.render(1, 150);
    const std::string_view format = k.format;
    if (format == "zbar") {
        const auto d = testing::zbar(png);
        EXPECT_NE(d.output.find(k.text), std::string::npos) << d.output;
    } else if (format.starts_with("bars:")) {
        // Dark runs across the symbol, on a row through every bar (the trackers of the
        // four-state code and the short bars of POSTNET included), match the symbol's bars.
        const LinearSymbol symbol =
            encodeLinear(format.substr(5), k.value, BarCommand::barParm().at(k.stored).bcArgs);
        const int row = std::stoi(k.text);
        const testing::Picture page(png);
        int runs = 0;
        bool dark = false;
        for (int x = 0; x < page.width(); ++x) {
            const bool d = page.dark(x, row);
            if (d && !dark)
                ++runs;
            dark = d;
        }
        EXPECT_EQ(runs, static_cast<int>(symbol.bars.size()));
    } else {
        const auto d = testing::runProgram({"ZXingReader", "-fast", "-format", k.format, png});
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_EQ(testing::zxingField(d.output, "Text"), k.text) << d.output;
        if (std::string_view(k.stored).starts_with("QR-")) {
            EXPECT_EQ(testing::zxingField(d.output, "EC Level"), std::string(k.stored).substr(3))
                << d.output;
        }
    }
}

// The kinds that ZXing reads, and what it reports for them.
const std::vector<Kind> kDecodedKinds{
    Kind{"EAN-13", "94006381333931", "EAN-13", "4006381333931"}, // cut to the last 13
    Kind{"EAN-8", "0000000000000", "EAN-8", "00000000"},
    Kind{"EAN-128", "(01)04006381333931(10)AB-12", "Code128", "010400638133393110AB-12"},
    Kind{"Standard-39", "CODE 39", "Code39", "CODE 39R"},
    Kind{"Standard-39-NoCheck", "CODE 39", "Code39", "CODE 39"},
    // ZXing reports full-ASCII Code 39 as its pairs; the check character is "L".
    Kind{"Extended-39", "Code 39", "Code39", "C+O+D+E 39L"},
    Kind{"Extended-39-NoCheck", "Code 39", "Code39", "C+O+D+E 39"},
    Kind{"Standard-93", "CODE 93", "Code93", "CODE 93"},
    Kind{"Extended-93", "Code 93", "Code93", "Code 93"},
    Kind{"Code-128", "Label-0012 abc", "Code128", "Label-0012 abc"},
    Kind{"Interleaved 2 of 5", "12345", "ITF", "012345"},
    Kind{"QR-L", "https://example.org/label?id=42", "QRCode", "https://example.org/label?id=42"},
    Kind{"QR-M", "https://example.org/label?id=42", "QRCode", "https://example.org/label?id=42"},
    Kind{"QR-Q", "https://example.org/label?id=42", "QRCode", "https://example.org/label?id=42"},
    Kind{"QR-H", "https://example.org/label?id=42", "QRCode", "https://example.org/label?id=42"},
    Kind{"Datamatrix", "Français", "DataMatrix", "Français"},
    Kind{"GS1 Databar Omnidirectional", "04006381333931", "DataBar", "04006381333931"},
    Kind{"GS1 Databar Expanded", "(01)98898765432106(3202)012345(15)991231", "DataBarExpanded",
         "(01)98898765432106(3202)012345(15)991231"},
    Kind{"GS1 Datamatrix", "(01)04006381333931(10)ABC", "DataMatrix", "010400638133393110ABC"},
    Kind{"Codabar", "123456", "Codabar", "123456"},
};

// Rows are pixels of the 150 dpi render of a page 200 points high (row = (200 - y) × 150 / 72).
// The bars stand from the human-readable line, 9.6 points above the box's bottom edge at 20,
// up to 180: row 350 (y 32) crosses POSTNET's short bars, row 198 (y 105) the trackers of the
// four-state code in the middle of the bars.
const std::vector<Kind> kCountedKinds{
    Kind{"MSI", "1234", "bars:MSI", "300"},
    Kind{"Code-11", "123-45", "bars:Code11", "300"},
    Kind{"POSTNET", "12345", "bars:POSTNET", "350"},
    Kind{"USPS_4State", "01234567094987654321", "bars:USPS_4State", "198"},
};

std::string kindName(const Kind& kind)
{
    std::string name;
    for (char c : std::string_view(kind.stored))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

std::vector<Kind> allKinds()
{
    std::vector<Kind> all = kDecodedKinds;
    all.insert(all.end(), kCountedKinds.begin(), kCountedKinds.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(All24, BarKinds, ::testing::ValuesIn(allKinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return kindName(info.param);
                         });

// At a printer's resolution: the label is made for the printer's dots, drawn by our rasteriser
// and reduced to one bit a pixel as a printer receives it. A symbol in a field of ordinary
// size, 40 x 20 mm (20 x 20 mm for the square kinds) with a margin of 5 mm, must still read.
class BarKindsInOneBit : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(BarKindsInOneBit, ReadAtPrinterResolution)
{
    const auto& [k, dpi] = GetParam();
    const std::string_view stored = k.stored;
    const bool square = stored.starts_with("QR-") || stored.ends_with("Datamatrix");
    const double mm = 72 / 25.4;
    // The three element strings of the DataBar Expanded example take 60 mm, as on a pallet label.
    const double fieldWidth = (square ? 20 : stored == "GS1 Databar Expanded" ? 60 : 40) * mm;
    const double fieldHeight = 20 * mm, margin = 5 * mm;
    const double width = fieldWidth + 2 * margin, height = fieldHeight + 2 * margin;
    testing::CommandSheet sheet(width, height, {}, dpi);
    sheet.add<BarCommand>(base::format(
        R"({{"type": "bar", "position": {{"top": {}, "left": {}, "width": {}, "height": {}}},
            "form": {{"barcodeType": "{}", "data": {{"type": "static", "value": "{}"}}}}}})",
        100 * margin / height, 100 * margin / width, 100 * fieldWidth / width,
        100 * fieldHeight / height, k.stored, k.value));

    const pdf::PDFiumDocument doc(sheet.pdf());
    const image::Raster dots =
        doc.loadPage(1).render(static_cast<int>(std::lround(width / 72 * dpi)),
                               static_cast<int>(std::lround(height / 72 * dpi)), {.mono = true});
    ASSERT_EQ(dots.mode(), image::PixelMode::One);
    const testing::TempDir dir;
    const std::string png = dir.write("label.png", image::writePng(dots));
    const auto d = testing::runProgram({"ZXingReader", "-format", k.format, png});
    ASSERT_EQ(d.status, 0) << d.output;
    EXPECT_EQ(testing::zxingField(d.output, "Text"), k.text) << d.output;
}

INSTANTIATE_TEST_SUITE_P(Decoded, BarKindsInOneBit,
                         ::testing::Combine(::testing::ValuesIn(kDecodedKinds),
                                            ::testing::Values(203, 300)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, int>>& info) {
                             return kindName(std::get<0>(info.param)) + "At" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(BarCommand, KindsAreTheEditorsOptionsInOrder)
{
    CommandForms forms;
    const form::FormClass& c = forms.of<BarCommand>();
    const base::Json options = *c.field("barcodeType")->input().find("options");
    std::vector<std::string> kinds;
    for (const auto& [kind, label] : options.members())
        kinds.push_back(kind);
    ASSERT_EQ(kinds.size(), 24u);
    EXPECT_EQ(kinds.front(), "EAN-13");
    EXPECT_EQ(kinds.back(), "USPS_4State");
    for (const std::string& kind : kinds)
        EXPECT_TRUE(BarCommand::barParm().contains(kind)) << kind;

    std::vector<std::string> own;
    for (const auto& [name, field] : c.fields())
        own.push_back(name);
    EXPECT_EQ(
        std::vector<std::string>(own.end() - 10, own.end()),
        (std::vector<std::string>{"name", "description", "container", "direction", "color",
                                  "barcode_set", "barcodeType", "humanReadable", "data", "align"}));
    EXPECT_EQ(base::Json(*c.field("data")->input().find("value")), base::Json("0000000000000"));

    BarCommand fresh(forms);
    EXPECT_EQ(fresh.get("barcodeType"), base::Json("EAN-13"));
    EXPECT_EQ(fresh.get("humanReadable"), base::Json("YES"));
    EXPECT_EQ(fresh.get("align"), base::Json("W"));
    EXPECT_EQ(BarCommand::barParm().at("Interleaved 2 of 5").bcArgs.barWidth, 0.075);
    EXPECT_EQ(BarCommand::barParm().at("Standard-39-NoCheck").bcArgs.checksum, 0);
    EXPECT_FALSE(BarCommand::barParm().at("Standard-39").bcArgs.checksum);
}

// The dark area of a rendered page (4 pixels a point): its bounds and which of its edges are
// solid, as a Data Matrix's finder pattern makes two of them.
struct DarkArea {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    std::string solid; // of "L", "R", "T", "B"
};

DarkArea darkArea(const std::string& png)
{
    DarkArea a;
    const testing::Picture page(png);
    const auto dark = [&](int x, int y) { return page.dark(x, y); };
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (dark(x, y)) {
                a.left = std::min(a.left, x);
                a.right = std::max(a.right, x);
                a.top = std::min(a.top, y);
                a.bottom = std::max(a.bottom, y);
            }
    const auto solidRow = [&](int y) {
        for (int x = a.left + 2; x <= a.right - 2; ++x)
            if (!dark(x, y))
                return false;
        return true;
    };
    const auto solidColumn = [&](int x) {
        for (int y = a.top + 2; y <= a.bottom - 2; ++y)
            if (!dark(x, y))
                return false;
        return true;
    };
    if (solidColumn(a.left + 2))
        a.solid += "L";
    if (solidColumn(a.right - 2))
        a.solid += "R";
    if (solidRow(a.top + 2))
        a.solid += "T";
    if (solidRow(a.bottom - 2))
        a.solid += "B";
    return a;
}

TEST(BarCommand, StandsWhereItsAlignmentSaysInEveryDirection)
{
    // The finder's solid edges, left and bottom unturned, turn counter-clockwise with the
    // direction.
    const std::map<std::string, std::string> finder{
        {"0", "LB"}, {"90", "RB"}, {"180", "RT"}, {"270", "LT"}};
    struct Case {
        const char* position; // on a label 200 × 100 points
        const char* align;
        double centreX, centreY; // points, from the label's lower-left corner
    };
    // A box 100 wide and 30 high from (10, 20), and one 40 wide and 80 high from (10, 10):
    // the symbol is a square as large as the shorter side, placed as seen on the label.
    const std::vector<Case> cases{
        {R"({"top": 50, "left": 5, "width": 50, "height": 30})", "E", 95, 35},
        {R"({"top": 50, "left": 5, "width": 50, "height": 30})", "W", 25, 35},
        {R"({"top": 50, "left": 5, "width": 50, "height": 30})", "Z", 60, 35},
        {R"({"top": 10, "left": 5, "width": 20, "height": 80})", "N", 30, 70},
        {R"({"top": 10, "left": 5, "width": 20, "height": 80})", "S", 30, 30},
    };
    for (const auto& [direction, edges] : finder)
        for (const Case& c : cases) {
            testing::CommandSheet sheet(200, 100, {}, 72);
            sheet.add<BarCommand>(base::format(
                R"({{"type": "bar", "position": {}, "form": {{"barcodeType": "Datamatrix",
                    "humanReadable": "NO", "align": "{}", "direction": "{}",
                    "data": {{"type": "static", "value": "DM"}}}}}})",
                c.position, c.align, direction));
            const testing::PdfFile pdf(sheet.pdf());
            const DarkArea a = darkArea(pdf.render(1, 288));
            const std::string where = std::string(c.align) + " at " + direction;
            EXPECT_NEAR((a.left + a.right + 1) / 8.0, c.centreX, 0.5) << where;
            EXPECT_NEAR(100 - (a.top + a.bottom + 1) / 8.0, c.centreY, 0.5) << where;
            EXPECT_EQ(a.solid, edges) << where;
        }
}

// The box of one word as pdftotext reads it: points from the page's top-left corner.
struct WordBox {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

WordBox wordBox(const testing::PdfFile& pdf, const std::string& word)
{
    const auto d = testing::runProgram({"pdftotext", "-bbox", pdf.path(), "-"});
    const std::size_t end = d.output.find(">" + word + "</word>");
    if (end == std::string::npos)
        throw std::runtime_error("no word " + word + " in\n" + d.output);
    const std::size_t start = d.output.rfind("<word", end);
    const std::string tag = d.output.substr(start, end - start);
    const auto attribute = [&](const char* name) {
        const std::size_t at = tag.find(std::string(name) + "=\"") + std::strlen(name) + 2;
        return std::stod(tag.substr(at, tag.find('"', at) - at));
    };
    return {attribute("xMin"), attribute("yMin"), attribute("xMax"), attribute("yMax")};
}

TEST(BarCommand, TheHumanReadableLineRunsAlongTheTurnedFrame)
{
    // A box from (10, 20) to (78, 50) on a label 200 × 100 points of one dot a point. Its
    // width holds the 68 modules of the symbol at one dot each, and its height is narrower
    // than they are, so the bars fill the turned frame's width either way: the line under them
    // is centred along the box and lies against the edge where the turned frame has its
    // bottom: the box's bottom edge for 0, its right edge for 90, its top for 180 and its left
    // for 270. pdftotext counts from the page's top, where the box spans 50 to 80.
    struct Case {
        const char* direction;
        double centreX, centreY; // along the box
        char edge;               // the side of the box the line stands against
    };
    for (const Case& c : std::vector<Case>{
             {"0", 44, 0, 'B'}, {"90", 0, 65, 'R'}, {"180", 44, 0, 'T'}, {"270", 0, 65, 'L'}}) {
        testing::CommandSheet sheet(200, 100, {}, 72);
        sheet.add<BarCommand>(base::format(
            R"({{"type": "bar", "position": {{"top": 50, "left": 5, "width": 34, "height": 30}},
                "form": {{"barcodeType": "Code-128", "direction": "{}",
                          "data": {{"type": "static", "value": "HR7"}}}}}})",
            c.direction));
        const testing::PdfFile pdf(sheet.pdf());
        const WordBox w = wordBox(pdf, "HR7");
        const std::string where = std::string("direction ") + c.direction;
        if (c.centreX) {
            EXPECT_NEAR((w.xMin + w.xMax) / 2, c.centreX, 1) << where;
        }
        if (c.centreY) {
            EXPECT_NEAR((w.yMin + w.yMax) / 2, c.centreY, 1) << where;
        }
        switch (c.edge) {
        case 'B':
            EXPECT_NEAR(w.yMax, 80, 2.5) << where;
            break;
        case 'T':
            EXPECT_NEAR(w.yMin, 50, 2.5) << where;
            break;
        case 'R':
            EXPECT_NEAR(w.xMax, 78, 2.5) << where;
            break;
        case 'L':
            EXPECT_NEAR(w.xMin, 10, 2.5) << where;
            break;
        }
    }
}

TEST(BarCommand, HumanReadableChoosesTheFontAndTheLinePerCommand)
{
    testing::CommandSheet sheet(400, 200);
    const auto entry = [](const char* readable, int top) {
        return base::format(
            R"({{"type": "bar", "position": {{"top": {}, "left": 5, "width": 90, "height": 30}},
                "form": {{"barcodeType": "Code-128", "humanReadable": "{}",
                          "data": {{"type": "static", "value": "HR-{}"}}}}}})",
            top, readable, readable);
    };
    for (const auto& [readable, font] :
         std::vector<std::pair<const char*, const char*>>{{"YES", "Courier"},
                                                          {"NO", "Times-Roman"},
                                                          {"yes", "Times-Roman"},
                                                          {"", "Times-Roman"}}) {
        testing::CommandSheet one(400, 200);
        BarCommand& cmd = one.add<BarCommand>(entry(readable, 10));
        one.canvas().setFont("Times-Roman", 9);
        cmd.printOut(one.canvas());
        EXPECT_EQ(one.canvas()._fontname(), font) << readable;
        EXPECT_EQ(one.canvas()._fontsize(), std::string_view(font) == "Courier" ? 12 : 9);
    }
    // An empty value leaves the font alone too.
    testing::CommandSheet blank(400, 200);
    BarCommand& empty = blank.add<BarCommand>(barEntry("Code-128", "", "YES"));
    blank.canvas().setFont("Times-Roman", 9);
    empty.printOut(blank.canvas());
    EXPECT_EQ(blank.canvas()._fontname(), "Times-Roman");

    sheet.add<BarCommand>(entry("YES", 10));
    sheet.add<BarCommand>(entry("NO", 50));
    const testing::PdfFile pdf(sheet.pdf());
    const std::string text = pdf.text();
    EXPECT_NE(text.find("HR-YES"), std::string::npos) << text;
    EXPECT_EQ(text.find("HR-NO"), std::string::npos) << text;
}

TEST(BarCommand, ABrokenBarcodeIsLoggedAndTheLabelGoesOn)
{
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    testing::CommandSheet sheet(200, 100, {}, 72);
    // Letters for Interleaved 2 of 5, then a colour that is no colour: both logged, neither
    // drawn.
    sheet.add<BarCommand>(barEntry("Interleaved 2 of 5", "ABCD", "YES"));
    sheet.add<BarCommand>(barEntry("Code-128", "ABC", "YES", R"(, "color": "#FF0000")"));
    sheet.add<BarCommand>(barEntry("Code-128", "", "YES")); // empty: nothing, silently
    // The box after them stands where its own position puts it.
    sheet.add<BoxCommand>(R"({"type": "box", "position": {"top": 40, "left": 40, "width": 10,
        "height": 20}, "form": {"stroke": "0", "color": "FF0000"}})");
    const testing::PdfFile pdf(sheet.pdf());
    // The canvas logs what it cannot encode, the command what the canvas passes on.
    std::vector<std::string> loggers;
    for (const auto& record : captured->records())
        if (record.message == "Barcode")
            loggers.push_back(record.logger);
    EXPECT_EQ(loggers, (std::vector<std::string>{"label", "tryline"})) << captured->text();

    const testing::Picture page(pdf.render(1, 72));
    int red = 0, other = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const testing::Pixel p = page.at(x, y);
            const bool isRed = p.r > 200 && p.g < 60 && p.b < 60;
            const bool inBox = x >= 80 && x < 100 && y >= 40 && y < 60;
            if (isRed)
                red += inBox;
            else if (p.r < 200 || p.g < 200 || p.b < 200)
                other += !inBox;
        }
    EXPECT_GT(red, 19 * 19);
    EXPECT_LT(other, 60); // the box's edge only: no bars anywhere
}

// Data that a kind cannot take, as a line or a client may send it: too long for the largest
// symbol, or characters outside the kind's set. Every kind that can refuse data follows one
// rule: the symbol is left out, "Barcode" is logged once, and the label is still produced.
struct Unfit {
    const char* stored;
    std::string value;
};

void PrintTo(const Unfit& u, std::ostream* os)
{
    *os << u.stored << " (" << u.value.size() << " bytes)";
}

class BarKindsRefusingData : public ::testing::TestWithParam<Unfit> {};

TEST_P(BarKindsRefusingData, LeaveTheSymbolOutAndLogBarcode)
{
    const Unfit& u = GetParam();
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    testing::CommandSheet sheet(200, 100, {}, 72);
    sheet.add<BarCommand>(barEntry(u.stored, u.value, "YES"));
    const testing::PdfFile pdf(sheet.pdf()); // checked by qpdf as it is made
    int logged = 0;
    for (const auto& record : captured->records())
        logged += record.message == "Barcode";
    EXPECT_EQ(logged, 1) << captured->text();

    const testing::Picture page(pdf.render(1, 72));
    int dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            dark += page.dark(x, y);
    EXPECT_EQ(dark, 0);
}

const std::vector<Unfit> kUnfit{
    {"EAN-128", "(01)123"},
    {"Standard-39", std::string(100, 'A')},
    {"Standard-39-NoCheck", "lower case"},
    {"Extended-39", std::string(100, 'a')},
    {"Extended-39-NoCheck", std::string(100, 'a')},
    {"Standard-93", std::string(200, 'A')},
    {"Extended-93", std::string(200, 'a')},
    {"Code-128", "\u20ac 12"},
    {"Interleaved 2 of 5", "12AB"},
    {"QR-L", std::string(8000, '9')},
    {"QR-M", std::string(4000, 'A')},
    {"QR-Q", std::string(3000, 'a')},
    {"QR-H", std::string(2000, 'a')},
    {"Datamatrix", std::string(4000, 'A')},
    {"GS1 Databar Omnidirectional", "ABC"},
    {"GS1 Databar Expanded", "no element string"},
    {"GS1 Datamatrix", "no element string"},
    {"Codabar", "XYZ"},
    {"MSI", "ABC"},
    {"Code-11", "ABC"},
    {"POSTNET", "ABC"},
    {"USPS_4State", "ABC"},
};

INSTANTIATE_TEST_SUITE_P(EveryKindThatCanRefuse, BarKindsRefusingData, ::testing::ValuesIn(kUnfit),
                         [](const ::testing::TestParamInfo<Unfit>& info) {
                             return kindName(Kind{info.param.stored, "", "", ""});
                         });

// A preview of a code whose data is not given yet: a dynamic reference without a sample
// stands in with its fixed value, prompt or name, and a new code starts with the form's
// thirteen zeros. What a kind cannot take of these is left out without an error line: the
// design is sound, only its data is to come.
TEST(BarCommand, APlaceholderThatTheKindCannotTakeIsLeftOutUnlogged)
{
    const std::string dynamic =
        R"({"type": "dynamic", "value": "", "prompt": "Code", "sample": ""})";
    const std::string zeros = R"({"type": "static", "value": "0000000000000"})";
    for (const auto& [kind, reference] :
         {std::pair{"GS1 Databar Expanded", dynamic},
          std::pair{"GS1 Databar Omnidirectional", dynamic}, std::pair{"EAN-128", dynamic},
          std::pair{"GS1 Datamatrix", zeros}, std::pair{"USPS_4State", zeros}}) {
        auto captured = std::make_shared<base::MemoryLogHandler>();
        base::ScopedLogHandler scope(captured);
        testing::CommandSheet sheet(200, 100, {}, 72);
        sheet.add<BarCommand>(base::format(
            R"({{"type": "bar", "position": {{"top": 10, "left": 5, "width": 90, "height": 80}},
                "form": {{"barcodeType": "{}", "humanReadable": "YES", "data": {}}}}})",
            kind, reference));
        const testing::PdfFile pdf(sheet.pdf());
        for (const auto& record : captured->records())
            EXPECT_LT(record.level, base::LogLevel::Warning) << kind << ": " << record.message;
        const testing::Picture page(pdf.render(1, 72));
        int dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                dark += page.dark(x, y);
        EXPECT_EQ(dark, 0) << kind;
    }
    // A sample is data the designer chose: one the kind cannot take is still an error.
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    testing::CommandSheet sheet(200, 100, {}, 72);
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 10, "left": 5, "width": 90,
        "height": 80}, "form": {"barcodeType": "GS1 Databar Expanded", "humanReadable": "YES",
        "data": {"type": "dynamic", "value": "", "sample": "no element string"}}})");
    sheet.pdf();
    int errors = 0;
    for (const auto& record : captured->records())
        errors += record.level == base::LogLevel::Error && record.message == "Barcode";
    EXPECT_EQ(errors, 1) << captured->text();
}

TEST(BarCommand, AnEanValueThatIsNoNumberDrawsTheZeroSymbolUnlogged)
{
    // The EAN encoder never fails: a value it cannot use stands as thirteen (eight) zeros, the
    // placeholder that previews of designs without sample data show. Without stored data the
    // command has an empty value and draws nothing.
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    struct Case {
        std::string entry;
        const char* text; // what ZXing reads, or nothing
    };
    const std::vector<Case> cases{
        {barEntry("EAN-13", "ABCDEFGHIJKLM", "YES"), "000000000000"}, // read as UPC-A
        {barEntry("EAN-8", "ABCDEFGH", "YES"), "00000000"},
        // The cut counts characters: the accented letter is not among the last 13.
        {barEntry("EAN-13", "\u00e94006381333931", "YES"), "4006381333931"},
        {R"({"type": "bar", "position": {"top": 10, "left": 5, "width": 90, "height": 80},
             "form": {"barcodeType": "EAN-13"}})",
         nullptr},
    };
    for (const Case& c : cases) {
        testing::CommandSheet sheet(400, 200);
        BarCommand& cmd = sheet.add<BarCommand>(c.entry);
        struct Exports : form::SaveTarget {
            std::string save(const std::string& id, const std::string&, const std::string&) override
            {
                ADD_FAILURE() << "a barcode saved " << id;
                return id;
            }
            void saveGraphic(const std::string& reference) override
            {
                ADD_FAILURE() << "a barcode saved the graphic " << reference;
            }
        } exports;
        cmd.save(exports); // an unstored data reference is an empty one here too
        const testing::PdfFile pdf(sheet.pdf());
        const auto d = testing::runProgram({"ZXingReader", "-fast", pdf.render(1, 150)});
        if (c.text) {
            EXPECT_EQ(testing::zxingField(d.output, "Text"), c.text) << c.entry << d.output;
        } else {
            EXPECT_EQ(d.output.find("Text:"), std::string::npos) << d.output;
        }
    }
    EXPECT_EQ(captured->records().size(), 0u) << captured->text();
}

TEST(BarCommand, AKindOutsideTheTableFailsTheLabel)
{
    testing::CommandSheet sheet(200, 100);
    BarCommand& cmd = sheet.add<BarCommand>(barEntry("EAN13", "4006381333931", "YES"));
    sheet.canvas().setFont("Times-Roman", 9);
    EXPECT_THROW(cmd.printOut(sheet.canvas()), base::KeyError);
    EXPECT_EQ(sheet.canvas()._fontname(), "Times-Roman");
}

} // namespace
} // namespace dravo::label
