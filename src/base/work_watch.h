#pragma once

#include <chrono>

namespace dravo::base {

/// What ends the calling thread's work before it is done, as the waits below it see it: a
/// deadline, and a check that raises once the work is to end (its time is up, whoever waits
/// for it has gone). A drawing sets one for its thread; a wait for something outside the
/// process (a data script's interpreter) wakes at the deadline and checks now and then, so
/// that the work ends when the watch says so rather than when the wait would.
///
/// Per thread: each thread has at most one current watch, set and cleared on that thread.
class WorkWatch {
public:
    virtual ~WorkWatch() = default;

    /// When the work must have ended.
    virtual std::chrono::steady_clock::time_point deadline() const = 0;
    /// Raises what ends the work, or returns when it may go on.
    virtual void check() = 0;

    /// The calling thread's watch, or null.
    static WorkWatch* current();
    /// `check` of the calling thread's watch; nothing without one. Work that takes much memory
    /// at once (the pixels of a picture) calls it once it has taken it.
    static void checkCurrent();

protected:
    /// Makes `watch` (null for none) the calling thread's watch.
    static void setCurrent(WorkWatch* watch);
};

} // namespace dravo::base
