#pragma once

#include "pdf/service_preview.h"

namespace dravo::pdf {

/// Makes previews with the converter program at `converter.program`: for each size the page is
/// cut to the viewport and scaled to fit, written to a temporary PDF in the working folder, and
/// the program is run as `program -o OUT.png IN.pdf` to draw it at one pixel per point.
class ProcessPreview : public ServicePreview {
public:
    using ServicePreview::ServicePreview;

    /// Cuts every box to the viewport (y counted down from the MediaBox's top) when there is
    /// one, then scales the content and every box the page sets to fit the current size.
    void adaptPage(PdfPageCopy& page) override;

    /// One entry a size. A size whose run fails (an exit code other than 0, a run over 25
    /// seconds, an empty picture) gets no value; an error is logged as "Creating preview" on
    /// "previewpdf" and the next size is tried. The temporary files go on every way out.
    std::optional<PreviewList> getPreview(bool dataUrl = true) override;

    /// Runs the converter program on `pdf` (and `pageNo` when it is above 0) and returns the
    /// picture, or no value when the program fails or writes nothing. Shared with the
    /// converter-program pages.
    static std::optional<std::string> runConverter(const base::Config& config, std::string_view pdf,
                                                   int pageNo = 0);

protected:
    int curWidth_ = 0;
    int curHeight_ = 0;
};

} // namespace dravo::pdf
