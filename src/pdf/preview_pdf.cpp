/*
 * Turns the configured name into a preview creator and runs it. A table maps the names to
 * factories of one signature, so that PreviewPdf can build whichever creator was chosen from the
 * same config and request, and then calls its virtual getPreview.
 */
#include "pdf/preview_pdf.h"

#include "base/config.h"
#include "base/registry.h"
#include "pdf/pdfium_preview.h"

#include <functional>

namespace dravo::pdf {

namespace {

using CreatorFactory =
    std::function<std::unique_ptr<ServicePreview>(const base::Config&, PreviewRequest)>;

template <class Creator>
CreatorFactory factory()
{
    return [](const base::Config& config, PreviewRequest request) {
        return std::make_unique<Creator>(config, std::move(request));
    };
}

// The creators by the dotted names that configurations use; fixed, so built once.
const base::Registry& creators()
{
    static const base::Registry table = [] {
        base::Registry r;
        // Two passes give each of the three creators two names, six entries in all.
        for (const char* prefix : {"", "src."}) {
            const std::string p = prefix;
            r.add(p + "previewpdf.ServicePreview", factory<ServicePreview>());
            r.add(p + "previewpdf.ProcessPreview", factory<ProcessPreview>());
            r.add(p + "standalone.pdfiumpreview.PDFiumPreview", factory<PDFiumPreview>());
        }
        return r;
    }();
    return table;
}

} // namespace

std::optional<PreviewList> PreviewPdf(const base::Config& config, PreviewRequest request,
                                      bool dataUrl)
{
    const std::string& name = config.text("converter.function");
    const auto& make = creators().resolve<CreatorFactory>(name);
    // The temporary creator lasts until getPreview has returned its list.
    return make(config, std::move(request))->getPreview(dataUrl);
}

} // namespace dravo::pdf
