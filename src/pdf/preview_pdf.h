#pragma once

#include "pdf/viewport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::pdf {

/// One preview wanted: the largest picture, in pixels, that the page is fitted into.
struct PreviewSize {
    int maxWidth = 100;
    int maxHeight = 100;
    bool operator==(const PreviewSize&) const = default;
};

/// What to preview: a page (from 1) of a PDF, fitted into each size, showing the viewport.
struct PreviewRequest {
    std::shared_ptr<const std::string> pdf;
    int page = 1;
    std::vector<PreviewSize> size = {PreviewSize{}};
    Viewport viewport;
};

/// One entry for each size, in order: the PNG bytes, or its data URL
/// ("data:image/png;base64,..."), or no value where that size gave no picture.
using PreviewList = std::vector<std::optional<std::string>>;

/// Makes the previews through the creator that `converter.function` names, looked up afresh on
/// every call: "standalone.pdfiumpreview.PDFiumPreview" (in process), "previewpdf.ProcessPreview"
/// (the converter program) or "previewpdf.ServicePreview" (the converter service), each also
/// with the prefix "src.". Creators log their failures and return a shorter list or entries of
/// no value (see each class); no list at all comes only from the service creator asked for no
/// size. A missing key (AttributeError) or a name that names no creator (ValueError,
/// ImportError, KeyError) is raised, and so is the in-process creator's failure to open the
/// document (a rasteriser library that cannot be loaded: SystemError). Callers that take the
/// first entry must test that it is there.
std::optional<PreviewList> PreviewPdf(const base::Config& config, PreviewRequest request,
                                      bool dataUrl = true);

} // namespace dravo::pdf
