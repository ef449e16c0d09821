/*
 * Gathers any number of work ends into one pending flag, which a separate thread answers with a
 * single release after a pause.
 */
#include "app/free_memory.h"

#include "base/thread_heap.h"

#include <malloc.h>

namespace dravo::app {

void configureAllocator()
{
    constexpr int kThreshold = 1 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kThreshold);
}

FreeMemoryRelease::FreeMemoryRelease(std::chrono::milliseconds settle)
    : settle_(settle), thread_([this] { run(); })
{
}

FreeMemoryRelease::~FreeMemoryRelease()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void FreeMemoryRelease::workEnded()
{
    if (pending_.exchange(true))
        return; // a release is due already
    // The flag was set without the lock. Taking it here means `run` is either already waiting or
    // has yet to test the flag, so the wake-up is not lost.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

void FreeMemoryRelease::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_ || wake_.wait_for(lock, settle_, [this] { return stopping_; }))
            return;
        // Work that ends from here on asks for the next release.
        pending_ = false;
        // Unlocked so that a `workEnded` call during the release does not wait for it.
        lock.unlock();
        base::releaseFreeMemory();
        ++releases_;
        lock.lock();
    }
}

} // namespace dravo::app
