// A thermal printer driver turns each label into a one-bit PNG at the printer's resolution.
// This measures that whole way for a 100 x 50 mm label at 203 dpi beside PDFium's own render of
// the same page into a grey bitmap of the same size, both from the PDF bytes: the difference is
// what this program adds (copying, dithering, packing and PNG coding). It should stay below
// the library's own cost.
#include "image/png_writer.h"
#include "pdf/pdfium.h"
#include "pdf/pdfium_document.h"
#include "support/sample_pdf.h"

#include <benchmark/benchmark.h>

using namespace dravo;

namespace {

constexpr double kPointsPerMm = 72 / 25.4;
constexpr int kDpi = 203;
const int kWidth = static_cast<int>(100 / 25.4 * kDpi);
const int kHeight = static_cast<int>(50 / 25.4 * kDpi);

// A shipping label: a frame, three lines of text, a product code and a linear barcode.
const std::string& label()
{
    static const std::string pdf = [] {
        std::string content = "0 g 2 w 4 4 275.46 133.73 re S\n"
                              "BT /F1 16 Tf 12 112 Td (ACME Components Ltd.) Tj ET\n"
                              "BT /F1 10 Tf 12 96 Td (Batch 24-1187  Qty 500  Exp 2027-06) Tj ET\n"
                              "BT /F2 22 Tf 12 70 Td (4006381333931) Tj ET\n";
        double x = 12;
        for (int i = 0; i < 95; ++i) {
            const double w = 0.75 * (1 + (i * 7 + 3) % 4);
            if (i % 2 == 0)
                content += std::to_string(x) + " 14 " + std::to_string(w) + " 48 re f\n";
            x += w;
        }
        testing::SamplePage page{100 * kPointsPerMm, 50 * kPointsPerMm, content, "",
                                 "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                 "/Helvetica >> /F2 << /Type /Font /Subtype /Type1 /BaseFont "
                                 "/Courier-Bold >> >> >>"};
        return testing::samplePdf({page});
    }();
    return pdf;
}

void LabelToOneBitPng(benchmark::State& state)
{
    const auto bytes = std::make_shared<const std::string>(label());
    for (auto _ : state) {
        pdf::PDFiumDocument doc(bytes);
        pdf::PDFiumPage page = doc.loadPage(1);
        benchmark::DoNotOptimize(
            image::writePng(page.render(kWidth, kHeight, {.aalevel = 1, .mono = true})));
    }
}
BENCHMARK(LabelToOneBitPng)->Unit(benchmark::kMillisecond);

void PdfiumOwnGreyRender(benchmark::State& state)
{
    const std::string& bytes = label();
    for (auto _ : state) {
        auto lib = pdf::PDFium::enter();
        void* doc =
            lib->FPDF_LoadMemDocument(bytes.data(), static_cast<int>(bytes.size()), nullptr);
        void* page = lib->FPDF_LoadPage(doc, 0);
        void* bitmap = lib->FPDFBitmap_CreateEx((kWidth + 3) / 4 * 4, kHeight, pdf::FPDFBitmap_Gray,
                                                nullptr, 0);
        lib->FPDFBitmap_FillRect(bitmap, 0, 0, kWidth, kHeight, 0xFFFFFFFFul);
        lib->FPDF_RenderPageBitmap(bitmap, page, 0, 0, kWidth, kHeight, 0, 0);
        benchmark::DoNotOptimize(lib->FPDFBitmap_GetBuffer(bitmap));
        lib->FPDFBitmap_Destroy(bitmap);
        lib->FPDF_ClosePage(page);
        lib->FPDF_CloseDocument(doc);
    }
}
BENCHMARK(PdfiumOwnGreyRender)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
