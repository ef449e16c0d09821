#pragma once

#include <cmath>

namespace dravo::pdf {

/// A rectangle of PDF user space (points, y upwards) as a page box stores it: lower-left and
/// upper-right corner, in the order the file gives them.
struct PdfRect {
    double llx = 0, lly = 0, urx = 0, ury = 0;

    double width() const { return std::abs(urx - llx); }
    double height() const { return std::abs(ury - lly); }
    bool operator==(const PdfRect&) const = default;
};

/// The five boxes of a page, each with the standard's fallback: CropBox to MediaBox, the others
/// to CropBox.
enum class PageBox { Media, Crop, Trim, Art, Bleed };

} // namespace dravo::pdf
