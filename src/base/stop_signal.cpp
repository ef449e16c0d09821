/*
 * Lets a stop wake sleeping work and counts the work still to be answered for. The flag and the
 * count share one mutex. Giving up a hold notifies nobody, so whoever waits for the count to fall
 * has to ask again.
 */
#include "base/stop_signal.h"

#include <utility>

namespace dravo::base {

StopSignal::Hold::Hold(StopSignal& signal) : signal_(&signal)
{
    std::lock_guard lock(signal.mutex_);
    ++signal.held_;
}

StopSignal::Hold::Hold(Hold&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)) {}

StopSignal::Hold& StopSignal::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        signal_ = std::exchange(other.signal_, nullptr);
    }
    return *this;
}

StopSignal::Hold::~Hold()
{
    release();
}

void StopSignal::Hold::release()
{
    if (!signal_)
        return;
    std::lock_guard lock(signal_->mutex_);
    --signal_->held_;
    signal_ = nullptr;
}

void StopSignal::request()
{
    {
        // Setting the flag under the mutex keeps a waiter between its check and its sleep from
        // missing the wake.
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::requested() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopSignal::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return requested_; });
}

std::size_t StopSignal::held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace dravo::base
