#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace dravo::net {

/// What the log says of a full disk, for every place that refuses work for want of room (the
/// HTTP server's bodies, the application's stores): the first refusal as an ERROR, then no line
/// a refusal but a warning at most once a minute with how many were refused meanwhile, and,
/// once a write succeeds again, one info line that there is room. An operator learns of the
/// full disk once, however many requests meet it.
///
/// Process-wide, as the log is (`process`); a test makes its own. Any thread: one mutex, taken
/// alone; the log is written after it is given up. `lookForRoom` may write a small temporary
/// file, so it is called from a pool's thread, never from the event loop's.
class DiskFullLog {
public:
    using Clock = std::chrono::steady_clock;

    static DiskFullLog& process();

    /// A refusal for want of room. `what` names what was refused and the system's reason.
    void refused(std::string_view what, Clock::time_point now = Clock::now());

    /// A write that succeeded: said once, when the disk was full.
    void roomAgain();

    /// While the disk is full, tries at most every `probeEvery` whether a small write to the
    /// working folder succeeds, and says so when it does. Costs nothing while it is not.
    void lookForRoom(Clock::time_point now = Clock::now());

    /// Whether the last word was that the disk is full.
    bool full() const;

    static constexpr std::chrono::seconds warnEvery{60};
    static constexpr std::chrono::seconds probeEvery{5};

private:
    mutable std::mutex mutex_;
    bool full_ = false;
    std::uint64_t since_ = 0;      ///< refusals since the last line
    Clock::time_point lastSaid_{}; ///< of the last line about the full disk
    Clock::time_point lastProbe_{};
};

} // namespace dravo::net
