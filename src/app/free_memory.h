#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dravo::app {

/// Fixes the allocator's thresholds for the life of the process, before any thread is started:
/// a block of 1 MiB or more is mapped on its own and goes back to the system when it is freed,
/// and an arena gives back the free space above its last block once it exceeds 1 MiB. Left to
/// itself, the C library raises both after the first large block is freed, up to 32 and 64 MiB,
/// and then keeps that much in every arena that has once served a large request.
void configureAllocator();

/// Releases free memory shortly after work has ended on any thread of the server's pools, on a
/// thread of its own, so that the threads that report the end never wait for it.
///
/// One per server, shared by the threads of its pools: `workEnded` may be called from any
/// thread at any time. The release runs `settle` after the first end that it has not covered
/// yet, so that what the loop frees once an answer is written goes too, and then at most once
/// every `settle`: a busy server pays for one release a `settle`, an idle one for none.
class FreeMemoryRelease {
public:
    explicit FreeMemoryRelease(std::chrono::milliseconds settle = std::chrono::milliseconds(100));
    /// Ends the releasing thread and waits for it.
    ~FreeMemoryRelease();
    FreeMemoryRelease(const FreeMemoryRelease&) = delete;
    FreeMemoryRelease& operator=(const FreeMemoryRelease&) = delete;

    /// Says that a piece of work has ended and freed what it used.
    void workEnded();

    /// How many releases have run (tests).
    std::size_t releases() const { return releases_; }

private:
    void run();

    const std::chrono::milliseconds settle_;
    std::atomic<bool> pending_ = false;
    std::atomic<std::size_t> releases_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::thread thread_;    // started last, ended first
};

} // namespace dravo::app
