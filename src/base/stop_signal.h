#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace dravo::base {

/// The stop of a server as the work that waits on something outside sees it (a page that looks
/// for a design again and again). Such work sleeps through `waitFor`, which returns at once when
/// the stop comes, and keeps a `Hold` until it has answered, so that the stop lets it answer
/// before the connections close. Any thread; the signal must outlive its holds.
class StopSignal {
public:
    /// Keeps the stop waiting while it lives. Movable, not copyable.
    class Hold {
    public:
        Hold() = default;
        explicit Hold(StopSignal& signal);
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

    private:
        void release();
        StopSignal* signal_ = nullptr;
    };

    /// Wakes every wait; later waits return at once. Idempotent.
    void request();
    bool requested() const;
    /// Sleeps for `duration`, or less when the stop comes. True when it has come.
    bool waitFor(std::chrono::milliseconds duration);
    /// The holds alive now.
    std::size_t held() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    std::size_t held_ = 0;
};

} // namespace dravo::base
