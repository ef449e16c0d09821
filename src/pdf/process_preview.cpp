#include "pdf/process_preview.h"

#include "base/child_process.h"
#include "base/config.h"
#include "base/log.h"
#include "base/temp_file.h"
#include "pdf/pdf_page_copy.h"

namespace dravo::pdf {

namespace {

// A converter that hangs must not hold up the label it draws for ever. It runs in a process
// group of its own, so that what a converter script starts is ended with it.
constexpr std::chrono::seconds kConverterTimeout{25};

} // namespace

void ProcessPreview::adaptPage(PdfPageCopy& page)
{
    const Viewport& v = request_.viewport;
    const bool cut = !v.isDefault();
    double w = 0, h = 0;
    if (cut) {
        w = std::abs(v.x1 - v.x0);
        h = std::abs(v.y0 - v.y1);
        const double top = page.box(PageBox::Media).ury;
        const PdfRect media{v.x0, top - v.y1, v.x1, top - v.y0};
        for (PageBox which :
             {PageBox::Media, PageBox::Crop, PageBox::Trim, PageBox::Art, PageBox::Bleed})
            page.setBox(which, media);
    } else {
        const PdfRect art = page.box(PageBox::Art);
        w = art.width();
        h = art.height();
    }
    // Every box the page sets is scaled with its content, so that none cuts the picture off.
    page.scale(getScale(curWidth_, curHeight_, w, h));
}

std::optional<std::string> ProcessPreview::runConverter(const base::Config& config,
                                                        std::string_view pdf, int pageNo)
{
    const std::string& program = config.text("converter.program");
    const std::string& prefix = config.text("server.tempPrefix");
    base::TempFile pdfFile(prefix, ".pdf");
    pdfFile.write(pdf);
    base::TempFile pngFile(prefix, ".png");
    std::vector<std::string> argv = {program, "-o", pngFile.path(), pdfFile.path()};
    if (pageNo > 0)
        argv.push_back(std::to_string(pageNo));
    const base::ChildResult result = base::runChild(argv, kConverterTimeout, base::ChildGroup::Own);
    if (result.timedOut)
        base::logger("previewpdf")
            .error("The converter {} ran longer than {} seconds", program,
                   kConverterTimeout.count());
    if (!result.succeeded())
        return std::nullopt;
    std::string png = pngFile.read();
    if (png.empty())
        return std::nullopt; // a run that drew nothing is no picture
    return png;
}

std::optional<PreviewList> ProcessPreview::getPreview(bool dataUrl)
{
    PreviewList out;
    for (const PreviewSize& size : request_.size) {
        std::optional<std::string> entry;
        try {
            curWidth_ = size.maxWidth;
            curHeight_ = size.maxHeight;
            const std::string pdf = extractPdf();
            if (auto png = runConverter(config_, pdf))
                entry = dataUrl ? makeDataUrl(*png) : std::move(*png);
        } catch (const std::exception&) {
            base::logger("previewpdf").exception("Creating preview");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace dravo::pdf
