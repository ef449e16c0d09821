// The square symbols go into the PDF at one picture pixel a module and are scaled by the page.
// They must still read from the dots a printer receives: the PNG of a ZPL job and the PRBUF
// raster of a production line, each at 203 and 300 dpi, read by ZXing.
#include "base/text.h"
#include "devices/local/rasterer.h"
#include "devices/zebra/pdf_to_zpl.h"
#include "font/font_catalogue.h"
#include "image/png_writer.h"
#include "label/canvas/label.h"
#include "support/decoders.h"
#include "support/pdf_tools.h"
#include "support/prbuf.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace dravo::devices {
namespace {

struct Symbol {
    const char* type;
    const char* level; // QR Code only
    const char* text;
    const char* format; // ZXing's name
};

const Symbol kSymbols[] = {
    {"QR", "M", "https://ex.org/l/A00000042", "QRCode"},
    {"QR", "H", "LOT-0000042 Pallet 42 of order 100042", "QRCode"},
    {"Datamatrix", "",
     "Fran\xc3\xa7"
     "ais 0042",
     "DataMatrix"},
};

void PrintTo(const Symbol& s, std::ostream* os)
{
    *os << s.type << s.level << " \"" << s.text << "\"";
}

constexpr double kMm = 72 / 25.4;

/// A label of 30 × 30 mm for a printer of `dpi` with the symbol in a 20 mm square.
std::string labelPdf(const Symbol& s, int dpi)
{
    static font::FontCatalogue catalogue(std::vector<std::string>{});
    auto label = label::Label::make<label::Label>(catalogue);
    label->pageSize = {30 * kMm, 30 * kMm};
    label->resolution = dpi;
    label->pixelSize = 72.0 / dpi;
    label->initialize();
    label::BarcodeOptions options;
    if (*s.level)
        options.barLevel = s.level;
    label->genericBarcode({5 * kMm, 5 * kMm, 25 * kMm, 25 * kMm}, std::string(s.text), s.type, 0,
                          options);
    return label->getpdfdata();
}

/// A picture of PRBUF values, black 0 and white 255, as an 8-bit grey PNG.
std::string greyPng(const image::PixelValues& values)
{
    image::Raster grey(values.width, values.height, image::PixelMode::L);
    for (int y = 0; y < values.height; ++y)
        for (int x = 0; x < values.width; ++x)
            grey.row(y)[x] = static_cast<std::uint8_t>(
                values.values[static_cast<std::size_t>(y) * values.width + x]);
    return image::writePng(grey);
}

/// The text ZXing reads from the PNG `png`; a failure when it reads nothing.
std::string read(const std::string& png, const Symbol& s)
{
    const testing::TempDir dir;
    const testing::Decoded d =
        testing::runProgram({"ZXingReader", "-format", s.format, dir.write("dots.png", png)});
    EXPECT_EQ(d.status, 0) << d.output;
    return testing::zxingField(d.output, "Text");
}

class SymbolDots : public ::testing::TestWithParam<std::tuple<Symbol, int>> {};

TEST_P(SymbolDots, ReadFromTheZplPictureAndThePrbufRaster)
{
    const auto& [s, dpi] = GetParam();
    const std::string pdf = labelPdf(s, dpi);
    EXPECT_EQ(testing::PdfFile(pdf).check().status, 0);

    const std::string zpl = zebra::pdfToZpl(pdf, zebra::ZplSettings{.resolution = double(dpi)});
    const std::size_t data = zpl.find(":B64:");
    ASSERT_NE(data, std::string::npos);
    const std::string b64 = zpl.substr(data + 5, zpl.find(':', data + 5) - data - 5);
    EXPECT_EQ(read(base::base64Decode(b64), s), s.text) << "ZPL at " << dpi;

    Rasterer rasterer(pdf, dpi);
    EXPECT_EQ(read(greyPng(testing::decodePrbuf(rasterer.getRll())), s), s.text)
        << "PRBUF at " << dpi;
}

INSTANTIATE_TEST_SUITE_P(AtPrinterResolutions, SymbolDots,
                         ::testing::Combine(::testing::ValuesIn(kSymbols),
                                            ::testing::Values(203, 300)),
                         [](const ::testing::TestParamInfo<std::tuple<Symbol, int>>& info) {
                             const Symbol& s = std::get<0>(info.param);
                             return std::string(s.type) + s.level + "At" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(SymbolDots, AQrCodeIsAnUncompressedMaskOfAPixelAModule)
{
    // A QR Code is 21 + 4k modules a side, with 4 modules of quiet zone each side; its mask
    // holds a bit a module, rows padded to whole bytes, as it is.
    const std::string pdf = labelPdf(kSymbols[0], 300);
    const std::size_t image = pdf.find("/Subtype /Image /Width ");
    ASSERT_NE(image, std::string::npos);
    int width = 0, height = 0;
    std::size_t length = 0;
    ASSERT_EQ(std::sscanf(pdf.c_str() + image,
                          "/Subtype /Image /Width %d /Height %d /ImageMask true "
                          "/BitsPerComponent 1 /Length %zu >>",
                          &width, &height, &length),
              3)
        << pdf.substr(image, 120);
    EXPECT_EQ(width, height);
    EXPECT_EQ((width - 8 - 21) % 4, 0) << width;
    EXPECT_EQ(length, static_cast<std::size_t>((width + 7) / 8 * height));
}

} // namespace
} // namespace dravo::devices
