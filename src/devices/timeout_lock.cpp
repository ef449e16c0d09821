#include "devices/timeout_lock.h"

#include "base/error.h"

#include <chrono>
#include <cmath>

namespace dravo::devices {

bool TimeoutLock::acquire(bool blocking, double timeout)
{
    if (!std::isfinite(timeout) || (timeout < 0 && timeout != -1))
        throw base::ValueError("timeout value must be a non-negative number or -1");
    if (!blocking && timeout != -1)
        throw base::ValueError("a non-blocking attempt takes no time-out");
    std::unique_lock lock(mutex_);
    if (!blocking || timeout == 0) {
        if (held_)
            return false;
    } else if (timeout == -1) {
        freed_.wait(lock, [this] { return !held_; });
    } else {
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(timeout));
        if (!freed_.wait_until(lock, limit, [this] { return !held_; }))
            return false;
    }
    held_ = true;
    return true;
}

void TimeoutLock::release()
{
    {
        std::lock_guard lock(mutex_);
        if (!held_)
            throw base::Error("release unlocked lock");
        held_ = false;
    }
    freed_.notify_one();
}

} // namespace dravo::devices
