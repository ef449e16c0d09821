#pragma once

#include "pdf/pdfium_document.h"
#include "pdf/pdfium_page.h"

#include <cstdint>

namespace dravo::pdf {

/// The most pixels a page is drawn at before it is reduced: width x height x aalevel^2. It is
/// the colour render of Raster's largest picture (four bytes a pixel), so that a size from a
/// request or a setting is refused before anything is allocated.
inline constexpr std::int64_t kMaxRenderPixels = std::int64_t{1} << 28;

/// Throws ValueError unless width and height are at least 1, aalevel at least 1, and
/// width x height x aalevel^2 (in 64 bits, never overflowing) stays within kMaxRenderPixels.
void checkRenderSize(std::int64_t width, std::int64_t height, std::int64_t aalevel);

/// A size in pixels, truncated toward zero. Throws ValueError for a value that is not finite or
/// lies outside 0 to kMaxRenderPixels (so that the product check above cannot overflow).
std::int64_t wholePixels(double pixels);

/// Whether a page turned by `angle` degrees lies across: the angle modulo 180, taken
/// non-negative, is 90 (-90, 90, 270 and 450 are; 0, 180, 135 and -180 are not).
bool turnsAcross(int angle);

/// Page `pageNo` (from 1) of `doc`. Throws ValueError when the document did not open as a PDF
/// or has no such page, so that nothing is drawn from an empty page.
PDFiumPage loadExistingPage(const PDFiumDocument& doc, int pageNo);

} // namespace dravo::pdf
