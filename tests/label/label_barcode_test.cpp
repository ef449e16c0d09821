// Every barcode kind is drawn on a label page, the page rendered by poppler and the symbol
// read back by an independent decoder: ZXing where it reads the kind, zbar for the lone AI 01
// of DataBar Expanded. Kinds that neither reads are compared with their standards' patterns.
// ZXing 1.4 aborts on some tall linear symbols when it scans every line; pages are read at
// 150 dpi with its "-fast" scan, which reads all of them.
#include "base/error.h"
#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/canvas/barcode_drawing.h"
#include "label/canvas/code128.h"
#include "label/canvas/label.h"
#include "support/pdf_tools.h"

#include <array>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace dravo::label {
namespace {

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(std::vector<std::string>{});
    return c;
}

struct Case {
    const char* type;
    const char* data;
    BarcodeOptions options;
    const char* format; // ZXing's name, or "zbar"
    const char* text;   // what the decoder reports
    const char* identifier;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.type << " \"" << c.data << "\"";
}

// One symbol on a page of its own, as a label command would draw it.
testing::PdfFile drawn(const Case& c, Position pos = {20, 20, 380, 180}, double direction = 0,
                       pdf::Rgb colour = {0, 0, 0})
{
    auto label = Label::make<Label>(catalogue());
    label->pageSize = {400, 200};
    label->initialize();
    label->setColor(colour);
    label->genericBarcode(pos, std::string(c.data), c.type, direction, c.options);
    return testing::PdfFile(label->getpdfdata());
}

class LabelBarcode : public ::testing::TestWithParam<Case> {};

TEST_P(LabelBarcode, IsReadBackFromTheRenderedPage)
{
    const Case& c = GetParam();
    const testing::PdfFile pdf = drawn(c);
    ASSERT_EQ(pdf.check().status, 0);
    const std::string png = pdf.render(1, 150);
    if (std::string_view(c.format) == "zbar") {
        const auto d = testing::zbar(png);
        EXPECT_NE(d.output.find(c.text), std::string::npos) << d.output;
        return;
    }
    const auto d = testing::runProgram({"ZXingReader", "-fast", "-format", c.format, png});
    ASSERT_EQ(d.status, 0) << png << d.output;
    EXPECT_EQ(dravo::testing::zxingField(d.output, "Text"), c.text) << d.output;
    if (*c.identifier) {
        EXPECT_EQ(dravo::testing::zxingField(d.output, "Identifier"), c.identifier) << d.output;
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.type + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LabelBarcode,
    ::testing::Values(Case{"EAN13", "400638133393", {}, "EAN-13", "4006381333931", "]E0"},
                      Case{"EAN8", "9638507", {}, "EAN-8", "96385074", "]E4"},
                      Case{"Code128", "Label 0012345678", {}, "Code128", "Label 0012345678", "]C0"},
                      Case{
                          "Code128", "ñ0112345678901231", {}, "Code128", "0112345678901231", "]C1"},
                      Case{"EAN128",
                           "(01)04006381333931(10)AB-12",
                           {},
                           "Code128",
                           "010400638133393110AB-12",
                           "]C1"},
                      Case{"I2of5", "12345", {}, "ITF", "012345", "]I0"},
                      Case{"Standard39", "CODE 39", {}, "Code39", "CODE 39R", "]A0"},
                      Case{"Standard39", "CODE 39", {.checksum = 0}, "Code39", "CODE 39", ""},
                      // ZXing reports full-ASCII Code 39 as its pairs: "+O" is "o".
                      Case{"Extended39", "Code 39", {.checksum = 0}, "Code39", "C+O+D+E 39", ""},
                      Case{"Standard93", "CODE 93", {}, "Code93", "CODE 93", "]G0"},
                      Case{"Extended93", "Code 93", {}, "Code93", "Code 93", ""},
                      Case{"Codabar", "123456", {}, "Codabar", "123456", "]F0"},
                      Case{"QR",
                           "https://example.org/label?id=42",
                           {.barLevel = "Q"},
                           "QRCode",
                           "https://example.org/label?id=42",
                           "]Q1"},
                      Case{"Datamatrix", "Français", {}, "DataMatrix", "Français", "]d1"},
                      Case{"GS1Datamatrix",
                           "(01)04006381333931(10)ABC",
                           {},
                           "DataMatrix",
                           "010400638133393110ABC",
                           "]d2"},
                      Case{"GS1Databar", "04006381333931", {}, "DataBar", "04006381333931", "]e0"},
                      Case{"GS1DatabarExpanded",
                           "(01)98898765432106(3202)012345(15)991231",
                           {},
                           "DataBarExpanded",
                           "(01)98898765432106(3202)012345(15)991231",
                           "]e0"},
                      Case{"GS1DatabarExpanded",
                           "(01)04006381333931",
                           {},
                           "zbar",
                           "DataBar-Exp:0104006381333931",
                           ""}),
    caseName);

// A symbol's modules as "1" for dark and "0" for light.
std::string modulesOf(const LinearSymbol& s)
{
    std::string out(static_cast<std::size_t>(s.modules), '0');
    for (const Bar& b : s.bars)
        out.replace(static_cast<std::size_t>(b.start), static_cast<std::size_t>(b.width),
                    static_cast<std::size_t>(b.width), '1');
    return out;
}

// Element widths, bar first, as modules: "2111" is "1101".
std::string elements(std::string_view widths)
{
    std::string out;
    bool dark = true;
    for (char w : widths) {
        out.append(static_cast<std::size_t>(w - '0'), dark ? '1' : '0');
        dark = !dark;
    }
    return out;
}

// The bars of a 4-state symbol as the letters of the USPS standard: Full, Ascender,
// Descender, Tracker.
std::string fourState(const LinearSymbol& s)
{
    std::string out;
    for (const Bar& b : s.bars)
        out += b.bottom == 0 ? (b.top == 1 ? 'F' : 'D') : (b.top == 1 ? 'A' : 'T');
    return out;
}

TEST(LabelBarcodeKinds, CheckCharactersFollowTheStandards)
{
    // Code 11 of "123-45" ends in its check characters C = 5 and K = 2; each character is five
    // elements, wide ones two modules, and a narrow gap.
    const std::map<char, std::string_view> code11{{'1', "21112"}, {'2', "12112"}, {'3', "22111"},
                                                  {'4', "11212"}, {'5', "21211"}, {'-', "11211"},
                                                  {'*', "11221"}};
    std::string want;
    for (char c : std::string_view("*123-4552*"))
        want += elements(code11.at(c)) + "0";
    want.pop_back();
    EXPECT_EQ(modulesOf(encodeLinear("Code11", "123-45", {})), want);

    // MSI of "1234" with its modulo-10 check digit 4: a start bar, four bits a digit (0 is a
    // narrow bar and a wide gap, 1 the reverse) and the stop.
    want = "110";
    for (char c : std::string_view("12344"))
        for (int bit = 3; bit >= 0; --bit)
            want += ((c - '0') >> bit) & 1 ? "110" : "100";
    want += "1001";
    EXPECT_EQ(modulesOf(encodeLinear("MSI", "1234", {})), want);
}

TEST(LabelBarcodeKinds, PostalBarsKeepTheirHeights)
{
    // POSTNET 12345 with check digit 5, framed: tall bars are the ones of the standard table.
    const LinearSymbol s = encodeLinear("POSTNET", "12345", {});
    std::string pattern;
    for (const Bar& b : s.bars)
        pattern += b.bottom == 0 && b.top == 1 ? 'T' : 'S';
    EXPECT_EQ(pattern, "T"
                       "SSSTT"
                       "SSTST"
                       "SSTTS"
                       "STSST"
                       "STSTS"
                       "STSTS"
                       "T");
    for (const Bar& b : s.bars)
        EXPECT_EQ(b.bottom, 0);
    // USPS 4-State: 65 bars of four kinds: full, ascender, descender and tracker.
    const LinearSymbol imb = encodeLinear("USPS_4State", "01234567094987654321", {});
    EXPECT_EQ(imb.bars.size(), 65u);
    std::set<std::pair<double, double>> kinds;
    for (const Bar& b : imb.bars)
        kinds.emplace(b.bottom, b.top);
    EXPECT_EQ(kinds.size(), 4u);
    EXPECT_EQ(fourState(imb), "ATTFATTDTTADTAATTDTDTATTDAFDDFADFDFTFFFFFTATFAAAATDFFTDAADFTFDTDT");
    EXPECT_THROW(encodeLinear("Code99", "1", {}), base::ValueError);
    EXPECT_THROW(encodeLinear("Standard39", "lower", {}), base::ValueError);
}

TEST(LabelBarcodeKinds, Code128ValuesFollowTheSets)
{
    // Start C, 12 34, code B, "A", FNC1 anywhere, check, stop.
    EXPECT_EQ(code128Values("1234A"), (std::vector<int>{105, 12, 34, 100, 33, 102, 106}));
    const auto gs1 = code128Values("ñ0112");
    EXPECT_EQ(gs1[0], 105);
    EXPECT_EQ(gs1[1], 102);
    EXPECT_EQ(code128Values("a\tb")[0], 104);
    EXPECT_THROW(code128Values("é"), base::ValueError);
    EXPECT_THROW(code128Values(""), base::ValueError);
    for (int v = 0; v < 106; ++v)
        EXPECT_EQ(code128Modules({v}).size(), 11u);
}

TEST(LabelBarcodeKinds, Code128OfAMillionCharactersIsEncodedWholeAndChecked)
{
    // Set C and back to set B at every letter: each change looks ahead to the end of the data,
    // which the encoder must not do afresh at each position.
    constexpr int kChunks = 200000;
    std::string data;
    std::vector<int> want{105};
    for (int i = 0; i < kChunks; ++i) {
        data += "1234A";
        if (i > 0)
            want.push_back(99);
        want.insert(want.end(), {12, 34, 100, 33});
    }
    // The weighted sum reaches beyond 32 bits long before its end.
    std::uint64_t sum = static_cast<std::uint64_t>(want[0]);
    for (std::size_t k = 1; k < want.size(); ++k)
        sum += static_cast<std::uint64_t>(want[k]) * k;
    want.push_back(static_cast<int>(sum % 103));
    want.push_back(106);
    EXPECT_EQ(code128Values(data), want);

    const std::vector<int> digits = code128Values(std::string(1000000, '9'));
    ASSERT_EQ(digits.size(), 500003u);
    EXPECT_EQ(digits[0], 105);
    EXPECT_EQ(digits[250000], 99);
    EXPECT_EQ(code128Modules(digits).size(), 500003u * 11 + 2);
}

TEST(LabelBarcodeKinds, DataLongerThanAnySymbolOfItsKindIsRefusedUpFront)
{
    struct Case {
        const char* type;
        std::size_t most;
    } cases[] = {
        {"Code128", 160}, {"EAN128", 160},      {"Standard39", 85},  {"I2of5", 90},
        {"QR", 7089},     {"Datamatrix", 3116}, {"USPS_4State", 32}, {"GS1DatabarExpanded", 256}};
    for (const Case& c : cases) {
        EXPECT_NO_THROW(checkBarcodeLength(c.type, std::string(c.most, '1'))) << c.type;
        EXPECT_THROW(checkBarcodeLength(c.type, std::string(c.most + 1, '1')), base::ValueError)
            << c.type;
    }
    // Kinds of fixed length are cut to it by their command.
    EXPECT_NO_THROW(checkBarcodeLength("EAN13", std::string(1000, '1')));
}

TEST(LabelBarcodeKinds, FailuresAreLoggedAndTheLabelGoesOn)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    auto label = Label::make<Label>(catalogue());
    const Position pos{10, 10, 200, 60};
    label->genericBarcode(pos, std::nullopt, "Code128");
    EXPECT_FALSE(log->contains("Barcode"));
    label->genericBarcode(pos, std::string(""), "Code128");
    EXPECT_FALSE(log->contains("Barcode"));
    const struct {
        const char* type;
        const char* data;
        Position pos;
    } bad[] = {
        {"Code99", "1", pos},
        {"GS1Databar", "1x2", pos},
        {"QR", "no level", pos},
        {"EAN128", "not GS1", pos},
        {"GS1Datamatrix", "(99", pos},
        {"Code128", "low field", {10, 10, 200, 15}}, // lower than its clear text
        {"GS1Databar", "04006381333931", {10, 10, 200, 15}},
        {"EAN13", "4006381333931", {10, 10, 12, 60}}, // too narrow for one module size
    };
    for (const auto& b : bad) {
        log->clear();
        label->genericBarcode(b.pos, std::string(b.data), b.type);
        EXPECT_TRUE(log->contains("Barcode")) << b.type << " " << b.data;
    }
    EXPECT_THROW(label->restoreState(), base::RangeError); // every field was ended
    testing::PdfFile pdf(label->getpdfdata());
    EXPECT_EQ(pdf.check().status, 0);
}

TEST(LabelBarcodeKinds, ImagesKeepTheirOwnColourAndSnap)
{
    auto label = Label::make<Label>(catalogue());
    label->setColor({1, 0, 0});
    const auto red = label->getQRImage("same", std::string("M"));
    label->setColor({0, 0, 1});
    const auto blue = label->getQRImage("same", std::string("M"));
    EXPECT_NE(red.get(), blue.get()); // the colour is part of the key
    EXPECT_EQ(label->getQRImage("same", std::string("M")).get(), blue.get());
    EXPECT_EQ(red->width(), 29); // 21 modules and 4 of quiet zone each side, a pixel each
    const auto dm1 = label->getDatamatrixImage("Français");
    label->setColor({1, 0, 0});
    EXPECT_NE(label->getDatamatrixImage("Français").get(), dm1.get());
    // Another canvas has caches of its own.
    auto other = Label::make<Label>(catalogue());
    other->setColor({0, 0, 1});
    EXPECT_NE(other->getQRImage("same", std::string("M")).get(), blue.get());
}

TEST(LabelBarcodeKinds, SymbolCachesStepAsideWhileEveryValueDiffersAndReturnWhenOneRepeats)
{
    auto label = Label::make<Label>(catalogue());
    label->initialize();
    for (int i = 0; i < 5 * CacheUse::kMisses; ++i)
        label->getQRImage("record " + std::to_string(i), std::string("M"));
    // Values of their own: the same value in a row is made anew, not looked up.
    const auto first = label->getQRImage("again", std::string("M"));
    const auto second = label->getQRImage("again", std::string("M"));
    EXPECT_NE(first.get(), second.get());
    // A value that keeps coming is found by a later lookup, and every lookup counts again.
    std::shared_ptr<const pdf::Image> last, beforeLast;
    for (int i = 0; i < 2 * CacheUse::kMisses + 2; ++i) {
        beforeLast = last;
        last = label->getQRImage("again", std::string("M"));
    }
    EXPECT_EQ(last.get(), beforeLast.get());
    // However each was made, equal symbols are one picture in the file.
    label->drawImage(*first, 0, 0);
    label->drawImage(*second, 100, 0);
    label->drawImage(*last, 200, 0);
    testing::PdfFile pdf(label->getpdfdata());
    std::ifstream file(pdf.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(testing::count(bytes, "/ImageMask true"), 1);
}

// The operands of each "x y w h re" of a content stream.
std::vector<std::array<double, 4>> rectangles(const std::string& content)
{
    std::vector<std::array<double, 4>> out;
    std::istringstream in(content);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        if (w == "re" && words.size() >= 4) {
            std::array<double, 4> r;
            for (int i = 0; i < 4; ++i)
                r[static_cast<std::size_t>(i)] = std::stod(words[words.size() - 4 + i]);
            out.push_back(r);
        }
        words.push_back(w);
    }
    return out;
}

TEST(LabelBarcodeKinds, BarFontModulesAreWholePrinterDots)
{
    // At 600 dpi a module of the EAN font is k × 0.12 points, of the DataBar font k × 0.12 too.
    for (const char* type : {"EAN13", "GS1Databar"}) {
        auto label = Label::make<Label>(catalogue());
        label->genericBarcode(
            {0, 0, 100, 50},
            std::string(type == std::string("EAN13") ? "400638133393" : "04006381333931"), type, 0);
        testing::PdfFile pdf(label->getpdfdata());
        const auto bars = rectangles(pdf.pageContents().at(0));
        ASSERT_GT(bars.size(), 20u) << type;
        double narrowest = 1e9;
        for (const auto& r : bars)
            narrowest = std::min(narrowest, r[2]);
        const double dots = narrowest / 0.12;
        EXPECT_NEAR(dots, std::round(dots), 1e-4) << type << " " << narrowest;
        EXPECT_GE(std::round(dots), 1) << type;
        for (const auto& r : bars) {
            const double modules = r[2] / narrowest;
            EXPECT_NEAR(modules, std::round(modules), 1e-4) << type;
        }
    }
}

// A field that puts its content at the top of its area, as a top-aligned command does.
class TopField : public LabelField {
public:
    using LabelField::LabelField;
    std::pair<double, double> normalizePosition(Label& canvas, bool passthruNeeded,
                                                bool clip) override
    {
        area_ = LabelField::normalizePosition(canvas, passthruNeeded, clip);
        return area_;
    }
    void doAlign(Label& canvas, double, double height) override
    {
        canvas.translate(0, area_.second - height);
    }

private:
    std::pair<double, double> area_;
};

TEST(LabelBarcodeKinds, DataBarBarsStayInsideTheField)
{
    // A red DataBar with its clear text, top-aligned in the field from y 100 to 150: the bars
    // span the field above the text band and nothing is red above the field.
    auto label = Label::make<Label>(catalogue());
    label->pageSize = {400, 200};
    label->initialize();
    label->setColor({1, 0, 0});
    TopField field({20, 100, 380, 150});
    label->genericFieldBarcode(field, std::string("04006381333931"), "GS1Databar");
    testing::PdfFile pdf(label->getpdfdata());
    const std::string png = pdf.render(1, 72);
    int redAbove = 0, redInside = 0;
    for (int x = 20; x < 380; ++x) {
        for (int y = 40; y < 50; ++y) // page y 150 to 160
            redAbove += testing::pixelAt(png, x, y).g < 128;
        redInside += testing::pixelAt(png, x, 52).g < 128;
    }
    EXPECT_EQ(redAbove, 0);
    EXPECT_GT(redInside, 0);
}

} // namespace
} // namespace dravo::label
