#include "base/config.h"
#include "base/error.h"
#include "image/svg_drawing.h"
#include "pdf/drawing.h"
#include "pdf/opt_canvas.h"
#include "support/image_files.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>

namespace dravo::pdf {
namespace {

using testing::count;
using testing::PdfFile;

/// The whole file with every stream uncompressed, as qpdf's QDF form shows it.
std::string uncompressed(const PdfFile& pdf)
{
    testing::TempDir dir;
    testing::runProgram({"qpdf", "--qdf", "--object-streams=disable", pdf.path(), dir / "q.pdf"});
    return base::readFile(dir / "q.pdf");
}

// A logo of 96 x 48 units (one inch by half an inch): a gradient from red on the left to blue
// on the right, a black disc in the middle and a curved stroke.
const char* kLogo = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="96" height="48" viewBox="0 0 96 48">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/>
    </linearGradient>
  </defs>
  <rect width="96" height="48" fill="url(#g)"/>
  <circle cx="48" cy="24" r="12" fill="#000000"/>
  <path d="M 4 44 C 30 10, 66 10, 92 44" stroke="#00ff00" stroke-width="2" fill="none"/>
</svg>)svg";

TEST(Drawing, AnSvgLogoStaysVectorAndIsWrittenOnce)
{
    const image::SvgDrawing svg = image::renderSvg(kLogo);
    const Drawing logo = Drawing::fromPdf(svg.pdf);
    EXPECT_DOUBLE_EQ(logo.width(), 72);
    EXPECT_DOUBLE_EQ(logo.height(), 36);

    OptCanvas c;
    c.drawDrawing(logo, 100, 200);
    c.showPage();
    c.scale(2, 2);
    c.drawDrawing(logo, 0, 0);
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;

    const std::string all = uncompressed(pdf);
    EXPECT_EQ(count(all, "/Subtype /Form"), 1);
    EXPECT_EQ(count(all, "/Subtype /Image"), 0);
    EXPECT_GE(count(all, "/ShadingType"), 1);             // the gradient is a shading, not pixels
    EXPECT_GE(count(all, " c ") + count(all, " c\n"), 5); // the disc and the stroke are curves
    for (const std::string& page : pdf.pageContents())
        EXPECT_EQ(count(page, " Do"), 1) << page;

    // Red on the left, blue on the right, black in the middle, white around: at (100, 200)
    // on the first page, at twice the size from the corner on the second.
    const std::string first = pdf.render(1);
    const auto at = [&](const std::string& png, double x, double y) {
        return testing::pixelAt(png, static_cast<int>(x), static_cast<int>(841.89 - y));
    };
    EXPECT_GT(at(first, 102, 225).r, 200);
    EXPECT_LT(at(first, 102, 225).b, 60);
    EXPECT_GT(at(first, 170, 225).b, 200);
    EXPECT_LT(at(first, 170, 225).r, 60);
    EXPECT_EQ(at(first, 136, 218).r + at(first, 136, 218).g, 0);
    EXPECT_EQ(at(first, 97, 218).r + at(first, 97, 218).g + at(first, 97, 218).b, 3 * 255);
    EXPECT_EQ(at(first, 175, 218).g, 255);
    const std::string second = pdf.render(2);
    EXPECT_GT(at(second, 4, 50).r, 200);
    EXPECT_GT(at(second, 140, 50).b, 200);
    EXPECT_EQ(at(second, 72, 36).r + at(second, 72, 36).g, 0);
    EXPECT_EQ(at(second, 147, 36).b, 255);
}

TEST(Drawing, ADocumentWithoutPagesOrNoPdfIsRefused)
{
    EXPECT_THROW(Drawing::fromPdf("not a PDF"), base::ValueError);
    EXPECT_THROW(Drawing::fromPdf(""), base::ValueError);
}

TEST(Drawing, AdobeCmykJpegGoesInUnchangedWithItsDecodeInverted)
{
    const std::string jpeg = testing::cmykJpeg(16, 16, 255, 0, 0, 0);
    OptCanvas c;
    c.drawImage(Image::fromFile(jpeg), 0, 0, {.width = 100, .height = 100});
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string raw = base::readFile(pdf.path());
    EXPECT_NE(raw.find(jpeg), std::string::npos);
    EXPECT_NE(
        raw.find("/DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]"),
        std::string::npos);
    const auto cyan = testing::pixelAt(pdf.render(1), 50, 841 - 50);
    EXPECT_LT(cyan.r, 60);
    EXPECT_GT(cyan.g, 150);
    EXPECT_GT(cyan.b, 200);
}

} // namespace
} // namespace dravo::pdf
