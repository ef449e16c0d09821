// The ZPL job of a label page: its layout byte for byte, and its PNG checked from outside (the
// CRC by Python's own CRC-16, the barcode by zbar).

#include "barcode/ean.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "devices/zebra/pdf_to_zpl.h"
#include "image/png_reader.h"
#include "support/decoders.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace dravo::devices::zebra {
namespace {

using dravo::testing::SamplePage;
using dravo::testing::samplePdf;

/// The parts of a job, split at the markers that the format fixes.
struct ZplJob {
    std::string init, header, b64, crc, format;
};

ZplJob split(const std::string& job)
{
    ZplJob parts;
    const std::size_t empty = job.find("^XA^XZ~DY");
    const std::size_t data = job.find(":B64:");
    const std::size_t crc = job.find(':', data + 5);
    if (empty == std::string::npos || data == std::string::npos || crc == std::string::npos)
        ADD_FAILURE() << "not a graphic download: " << job.substr(0, 80);
    parts.init = job.substr(0, empty);
    parts.header = job.substr(empty, data - empty);
    parts.b64 = job.substr(data + 5, crc - data - 5);
    parts.crc = job.substr(crc + 1, 4);
    parts.format = job.substr(crc + 5);
    return parts;
}

std::uint32_t be32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

/// An EAN-13 symbol in black bars, 2 points a module, with its quiet zones.
SamplePage eanPage(std::string_view number)
{
    const auto modules = barcode::Ean13Bitmap(number);
    std::string content = "0 g\n";
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (modules[modules.size() - 1 - i])
            content += std::to_string(30 + 2 * i) + " 20 2 80 re f\n";
    return {250, 120, content, "", "<< >>"};
}

ZplSettings at(double resolution, int angle = 0, std::string init = "")
{
    return {resolution, angle, std::move(init)};
}

TEST(Crc, MatchesTheXmodemCheckValues)
{
    EXPECT_EQ(calculateCrc("123456789"), 0x31C3);
    EXPECT_EQ(calculateCrc(""), 0);
    EXPECT_EQ(calculateCrc("YWJj"), 0x72F9);
}

TEST(PdfToZpl, LaysOutTheJobByteForByte)
{
    const std::string job = pdfToZpl(samplePdf({{144, 72, "0 g 10 10 50 50 re f"}}), at(203));
    const ZplJob parts = split(job);
    const std::string png = base::base64Decode(parts.b64);
    EXPECT_EQ(parts.init, "");
    EXPECT_EQ(parts.header, "^XA^XZ~DYR:QLX.PNG,p,p," + std::to_string(png.size()) + ",51,");
    EXPECT_LT(png.size(), parts.b64.size());
    EXPECT_EQ(parts.b64.find('\n'), std::string::npos);
    EXPECT_EQ(parts.crc, base::format("{:04X}", calculateCrc(parts.b64)));
    EXPECT_EQ(parts.format, "^XA^PW406\n^LH0,0\n^LL203\n^FO0,0^XGR:QLX.PNG,1,1^XZ");

    // One-bit greyscale, not interlaced, exactly the print width.
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 406u);
    EXPECT_EQ(be32(png, 20), 203u);
    EXPECT_EQ(png[24], 1); // bit depth
    EXPECT_EQ(png[25], 0); // greyscale
    EXPECT_EQ(png[28], 0); // no interlace
}

TEST(PdfToZpl, SizesThePageInTruncatedDotsAcrossForAQuarterTurn)
{
    struct Case {
        double width, height, resolution;
        int angle;
        std::string format;
    } cases[] = {
        {144, 72, 203, 90, "^PW203\n^LH0,0\n^LL406\n"},
        {144, 72, 203, 270, "^PW203\n^LH0,0\n^LL406\n"},
        {144, 72, 203, -90, "^PW203\n^LH0,0\n^LL406\n"},
        {144, 72, 203, 180, "^PW406\n^LH0,0\n^LL203\n"},
        {141.73, 72, 203, 0, "^PW399\n^LH0,0\n^LL203\n"},
        {283.46, 72, 203, 0, "^PW799\n"},
        {283.46, 72, 300, 0, "^PW1181\n"},
    };
    for (const Case& c : cases) {
        const std::string job =
            pdfToZpl(samplePdf({{c.width, c.height, ""}}), at(c.resolution, c.angle));
        const ZplJob parts = split(job);
        const std::string png = base::base64Decode(parts.b64);
        const int width = std::stoi(parts.format.substr(6));
        EXPECT_EQ(parts.format.substr(3, c.format.size()), c.format) << c.width << " " << c.angle;
        EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(width));
        EXPECT_TRUE(parts.header.ends_with("," + std::to_string((width + 7) / 8) + ","));
    }
}

TEST(PdfToZpl, PutsTheInitialisationFirstAndReadsPageOneOnly)
{
    const std::string pdf = samplePdf({{144, 72, ""}, {300, 300, ""}});
    const std::string job = pdfToZpl(pdf, at(203, 0, "~JA^XA^CI28\xc3\xa4^XZ"));
    EXPECT_TRUE(job.starts_with("~JA^XA^CI28\xc3\xa4^XZ^XA^XZ~DYR:QLX.PNG,p,p,"));
    EXPECT_TRUE(job.ends_with("^XA^PW406\n^LH0,0\n^LL203\n^FO0,0^XGR:QLX.PNG,1,1^XZ"));
}

// The printer sees what zbar sees: the barcode survives rasterising, dithering and PNG, and
// the CRC is what an independent CRC-16 makes of the Base64 text.
TEST(PdfToZpl, ThePngDecodesAndItsCrcHolds)
{
    const std::string job = pdfToZpl(samplePdf({eanPage("4006381333931")}), at(203));
    const ZplJob parts = split(job);
    dravo::testing::TempDir dir;
    std::ofstream(dir / "label.png", std::ios::binary) << base::base64Decode(parts.b64);
    std::ofstream(dir / "label.b64", std::ios::binary) << parts.b64;

    const testing::Decoded read = testing::zbar(dir / "label.png");
    EXPECT_EQ(read.output, "EAN-13:4006381333931\n");
    const testing::Decoded crc = testing::runProgram(
        {"/usr/bin/python3", "-c",
         "import binascii,sys; print('%04X' % binascii.crc_hqx(open(sys.argv[1],'rb').read(), 0))",
         dir / "label.b64"});
    EXPECT_EQ(crc.output, parts.crc + "\n");
}

image::PixelValues picture(const std::string& job)
{
    return image::readPngValues(base::base64Decode(split(job).b64));
}

double darkShare(const image::PixelValues& p, int x0, int x1, int y0, int y1)
{
    int dark = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            dark += p.values[static_cast<std::size_t>(y) * p.width + x] == 0;
    return static_cast<double>(dark) / ((x1 - x0) * (y1 - y0));
}

// Grey spreads into a pattern of about its share of ink (a plain cut would give all or none),
// and the page is turned clockwise by the angle.
TEST(PdfToZpl, DithersGreyAndTurnsThePageByTheAngle)
{
    // 144 x 72 points at 72 dpi: black on the left quarter, mid grey on the right half.
    const std::string pdf = samplePdf({{144, 72, "0 g 0 0 36 72 re f 0.5 g 72 0 72 72 re f"}});
    const image::PixelValues upright = picture(pdfToZpl(pdf, at(72)));
    ASSERT_EQ(upright.width, 144);
    EXPECT_EQ(darkShare(upright, 0, 36, 0, 72), 1.0);
    EXPECT_EQ(darkShare(upright, 36, 72, 0, 72), 0.0);
    EXPECT_NEAR(darkShare(upright, 72, 144, 0, 72), 0.5, 0.1);

    // A quarter turn clockwise: the page's left edge is the picture's top.
    const image::PixelValues turned = picture(pdfToZpl(pdf, at(72, 90)));
    ASSERT_EQ(turned.width, 72);
    EXPECT_EQ(darkShare(turned, 0, 72, 0, 36), 1.0);
    EXPECT_EQ(darkShare(turned, 0, 72, 36, 72), 0.0);
}

TEST(PdfToZpl, RefusesWhatIsNoPrintablePage)
{
    EXPECT_THROW(pdfToZpl("not a pdf", at(203)), base::ValueError);
    EXPECT_THROW(pdfToZpl(samplePdf({}), at(203)), base::ValueError);
    EXPECT_THROW(pdfToZpl(samplePdf({{144, 72, ""}}), at(0)), base::ValueError);
}

TEST(PdfToZpl, ReadsItsSettingsFromTheDeviceEntry)
{
    base::Json entry = base::Json::object();
    entry["resolution"] = 203;
    entry["angle"] = 90;
    EXPECT_THROW(ZplSettings::fromEntry(entry), base::AttributeError);
    entry["init"] = "~JA";
    const ZplSettings settings = ZplSettings::fromEntry(entry);
    EXPECT_EQ(settings.resolution, 203);
    EXPECT_EQ(settings.angle, 90);
    EXPECT_EQ(settings.init, "~JA");
    entry["init"] = 5;
    EXPECT_THROW(ZplSettings::fromEntry(entry), base::TypeError);
}

} // namespace
} // namespace dravo::devices::zebra
