#pragma once

#include "pdf/process_preview.h"
#include "pdf/render_request.h"

#include <cstdint>

namespace dravo::pdf {

/// How many times larger, each way, a small preview is drawn before it is reduced.
inline constexpr int kPreviewOversampling = 4;
/// The most pixels that the drawing of an oversampled preview may have. A small preview is
/// drawn at four times its size each way, one of middle size at twice, and a large one (the
/// designer's picture) as it is: the rasteriser smooths its edges itself, and on a large
/// picture a pixel is small enough that more samples of it would change nothing one sees,
/// at sixteen times the work.
inline constexpr std::int64_t kPreviewDrawPixels = std::int64_t{1} << 19;
/// The largest preview box (width x height in pixels) whose picture can be drawn.
inline constexpr std::int64_t kMaxPreviewPixels =
    kMaxRenderPixels / (kPreviewOversampling * kPreviewOversampling);

/// The oversampling of a preview of `width` x `height` pixels: 4, 2 or 1, the largest whose
/// drawing stays within kPreviewDrawPixels.
int previewOversampling(int width, int height);

/// Makes previews in process with the rasteriser: the page (or its viewport) fitted into each
/// size, the pixel size truncated, drawn oversampled (see previewOversampling) and reduced, as
/// a PNG written for speed, since previews are shown, not kept for their bytes.
class PDFiumPreview : public ProcessPreview {
public:
    using ProcessPreview::ProcessPreview;

    /// One entry a size; a size that fails (a page without area, for instance) is logged as
    /// "PDFium" on "pdfiumpreview" and gets no value. Opening the document is not guarded:
    /// a rasteriser library that cannot be loaded raises SystemError.
    std::optional<PreviewList> getPreview(bool dataUrl = true) override;
};

} // namespace dravo::pdf
