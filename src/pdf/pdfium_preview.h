#pragma once

#include "pdf/process_preview.h"

namespace dravo::pdf {

/// Makes previews in process with the rasteriser: the page (or its viewport) fitted into each
/// size, the pixel size truncated, drawn at four times the size and reduced, as PNG.
class PDFiumPreview : public ProcessPreview {
public:
    using ProcessPreview::ProcessPreview;

    /// One entry a size; a size that fails (a page without area, for instance) is logged as
    /// "PDFium" on "pdfiumpreview" and gets no value. Opening the document is not guarded:
    /// a rasteriser library that cannot be loaded raises SystemError.
    std::optional<PreviewList> getPreview(bool dataUrl = true) override;
};

} // namespace dravo::pdf
