#pragma once

#include "pdf/process_preview.h"
#include "pdf/render_request.h"

#include <cstdint>

namespace dravo::pdf {

/// How many times larger, each way, a preview is drawn before it is reduced.
inline constexpr int kPreviewOversampling = 4;
/// The largest preview box (width x height in pixels) whose picture can be drawn.
inline constexpr std::int64_t kMaxPreviewPixels =
    kMaxRenderPixels / (kPreviewOversampling * kPreviewOversampling);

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
