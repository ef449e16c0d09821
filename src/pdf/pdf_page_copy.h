#pragma once

#include "pdf/pdf_rect.h"

#include <memory>

namespace dravo::pdf {

namespace detail {
struct PageCopyHandle;
}

/// A page copied into a PdfFileWriter, to be cut, turned and scaled there before the writer
/// writes; the page of the source document stays as it was. Valid while its writer lives.
class PdfPageCopy {
public:
    explicit PdfPageCopy(std::shared_ptr<detail::PageCopyHandle> handle);

    /// The box with its fallbacks (see PageBox).
    PdfRect box(PageBox which) const;
    /// Whether the page sets that box itself.
    bool hasBox(PageBox which) const;
    void setBox(PageBox which, const PdfRect& rect);
    /// Turns the page by a multiple of 90 degrees, clockwise for positive angles, on top of the
    /// rotation it has. ValueError for another angle.
    void rotate(int angle);
    /// Scales the content and every box that the page sets by `factor` about the origin.
    void scale(double factor);

private:
    std::shared_ptr<detail::PageCopyHandle> handle_;
};

} // namespace dravo::pdf
