#include "pdf/pdfium_preview.h"

#include "base/error.h"
#include "base/log.h"
#include "image/png_writer.h"
#include "pdf/pdfium_document.h"

#include <limits>

namespace dravo::pdf {

namespace {

int pixels(double v)
{
    if (!(v >= 0 && v < std::numeric_limits<int>::max()))
        throw base::ValueError("a preview size out of range");
    return static_cast<int>(v); // truncated, not rounded
}

} // namespace

int previewOversampling(int width, int height)
{
    const std::int64_t pixels = std::int64_t{width} * height;
    for (int level = kPreviewOversampling; level > 1; level /= 2)
        if (pixels <= kPreviewDrawPixels / (level * level))
            return level;
    return 1;
}

std::optional<PreviewList> PDFiumPreview::getPreview(bool dataUrl)
{
    PreviewList out;
    PDFiumDocument doc(request_.pdf);
    PDFiumPage page = doc.loadPage(request_.page);
    if (!request_.viewport.isDefault())
        page.setViewport(request_.viewport);
    const double width = page.getPageWidth();
    const double height = page.getPageHeight();
    // A page without extent is the document's fault, as a file that is no PDF and that the
    // rasteriser still opens gives one: nothing to fit, and nothing for the operator to mend.
    if (!(width > 0) || !(height > 0)) {
        base::logger("pdfiumpreview")
            .warning("No preview: the page has no width or height ({} × {})", width, height);
        out.resize(request_.size.size());
        return out;
    }
    for (const PreviewSize& size : request_.size) {
        std::optional<std::string> entry;
        try {
            const double scale = getScale(size.maxWidth, size.maxHeight, width, height);
            const int w = pixels(width * scale), h = pixels(height * scale);
            const image::Raster picture = page.render(w, h, {.aalevel = previewOversampling(w, h)});
            std::string png = image::writePng(picture, image::PngEffort::Fast);
            entry = dataUrl ? makeDataUrl(png) : std::move(png);
        } catch (const std::exception&) {
            base::logger("pdfiumpreview").exception("PDFium");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace dravo::pdf
