/*
 * Guards the drawing of pages: sizes and page numbers are checked first, and a pixel budget shared
 * between threads holds back renders that would exceed it together. acquire adds to the used count
 * under the mutex and hands out a Lease, whose destructor subtracts the same amount and wakes the
 * waiters.
 */
#include "pdf/render_request.h"

#include "base/error.h"
#include "base/format.h"

#include <cmath>

namespace dravo::pdf {

// The order of the tests matters: each bounds the product that the next divides by, and refusing
// values below 1 keeps zero out of the divisors. 8192 x 8192 is 2^26 pixels: level 2 gives exactly
// 2^28 and passes, level 3 fails the last test, where 2^28 / (3 * 2^26) is 1.
void checkRenderSize(std::int64_t width, std::int64_t height, std::int64_t aalevel)
{
    if (width < 1 || height < 1)
        throw base::ValueError(base::format("no picture of {} x {} pixels", width, height));
    if (aalevel < 1)
        throw base::ValueError(base::format("no anti-aliasing level {}", aalevel));
    // Divisions instead of products: nothing here can overflow, whatever the factors.
    if (width > kMaxRenderPixels / height || aalevel > kMaxRenderPixels / (width * height) ||
        aalevel > kMaxRenderPixels / (width * height * aalevel))
        throw base::ValueError(
            base::format("a picture of {} x {} pixels at anti-aliasing {} is too large", width,
                         height, aalevel));
}

PixelBudget::Lease::~Lease()
{
    if (!budget_)
        return;
    {
        std::lock_guard lock(budget_->mutex_);
        budget_->used_ -= pixels_;
    }
    // Wakes all, since waiters ask for different amounts and one alone might not fit.
    budget_->freed_.notify_all();
}

std::optional<PixelBudget::Lease> PixelBudget::acquire(std::int64_t pixels,
                                                       std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return pixels <= limit_ - used_; };
    if (pixels > limit_ || !freed_.wait_for(lock, wait, fits))
        return std::nullopt;
    used_ += pixels;
    // The temporary lease dies with the mutex still held; moving it into the optional has cleared
    // its budget_, so its destructor neither locks again nor gives the pixels back.
    return Lease(*this, pixels);
}

std::int64_t PixelBudget::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

std::int64_t PixelBudget::used() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

void PixelBudget::setLimit(std::int64_t pixels)
{
    {
        std::lock_guard lock(mutex_);
        limit_ = pixels;
    }
    freed_.notify_all();
}

PixelBudget& renderBudget()
{
    static PixelBudget budget(kMaxRenderPixels);
    return budget;
}

std::int64_t wholePixels(double pixels)
{
    // Tested before the cast, since converting a double outside the integer's range is undefined.
    // 0.9 passes and becomes 0; -0.5 is refused.
    if (!std::isfinite(pixels) || pixels < 0 || pixels > static_cast<double>(kMaxRenderPixels))
        throw base::ValueError(base::format("no picture size of {} pixels", pixels));
    return static_cast<std::int64_t>(pixels); // toward zero
}

bool turnsAcross(int angle)
{
    return (angle % 180 + 180) % 180 == 90;
}

PDFiumPage loadExistingPage(const PDFiumDocument& doc, int pageNo)
{
    if (!doc.opened())
        throw base::ValueError("the document is no readable PDF");
    const int count = doc.getPageCount();
    if (pageNo < 1 || pageNo > count)
        throw base::ValueError(
            base::format("the document has no page {}; it has {} pages", pageNo, count));
    return doc.loadPage(pageNo);
}

} // namespace dravo::pdf
