#pragma once

#include "pdf/pdfium_document.h"
#include "pdf/pdfium_page.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace dravo::pdf {

/// The most pixels a page is drawn at before it is reduced: width x height x aalevel^2. It is
/// the colour render of Raster's largest picture (four bytes a pixel), so that a size from a
/// request or a setting is refused before anything is allocated.
inline constexpr std::int64_t kMaxRenderPixels = std::int64_t{1} << 28;

/// Pixels that the renders of a process share (width x height x aalevel^2 each), so that many
/// large renders at once cannot take more memory than one budget's worth. Any thread.
class PixelBudget {
public:
    explicit PixelBudget(std::int64_t pixels) : limit_(pixels) {}

    /// Pixels taken, given back when the lease goes.
    class Lease {
    public:
        Lease(PixelBudget& budget, std::int64_t pixels) : budget_(&budget), pixels_(pixels) {}
        Lease(Lease&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), pixels_(other.pixels_)
        {
        }
        Lease& operator=(Lease&&) = delete;
        ~Lease();

    private:
        PixelBudget* budget_;
        std::int64_t pixels_;
    };

    /// Room for `pixels`, waiting up to `wait` for renders that run to end: nothing when the
    /// room did not come in time, or when `pixels` is more than the whole budget.
    std::optional<Lease> acquire(std::int64_t pixels, std::chrono::milliseconds wait);
    std::int64_t limit() const;
    std::int64_t used() const;
    /// A new size; renders that run keep what they hold.
    void setLimit(std::int64_t pixels);

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t limit_;
    std::int64_t used_ = 0;
};

/// The budget of this process's renders: kMaxRenderPixels unless the start set another.
PixelBudget& renderBudget();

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
