#pragma once

#include <condition_variable>
#include <mutex>

namespace dravo::devices {

/// The access lock of a printer device: one job at a time, and a caller that waits too long
/// gives up instead of queueing behind a stuck printer.
///
/// The lock has no owner: any thread may release it, and a thread that holds it and asks
/// again waits like any other. Time-outs are seconds on the steady clock; -1 waits without
/// limit. Every call may come from any thread.
class TimeoutLock {
public:
    /// A scoped acquisition: tells the block whether the lock was taken, and releases it at
    /// the end of the block, on every way out, only if it was.
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard()
        {
            if (acquired_)
                lock_.release();
        }
        bool acquired() const { return acquired_; }
        explicit operator bool() const { return acquired_; }

    private:
        friend class TimeoutLock;
        Guard(TimeoutLock& lock, bool acquired) : lock_(lock), acquired_(acquired) {}
        TimeoutLock& lock_;
        bool acquired_;
    };

    /// True when the caller now holds the lock. With `blocking` false one attempt is made
    /// and `timeout` must be -1. Throws ValueError for a negative time-out other than -1.
    bool acquire(bool blocking = true, double timeout = -1);
    /// Frees the lock, whoever took it. Throws Error when it is not held.
    void release();
    /// Waits at most `timeout` seconds (-1: without limit) for the lock.
    [[nodiscard]] Guard acquireTimeout(double timeout)
    {
        return Guard(*this, acquire(true, timeout));
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
};

} // namespace dravo::devices
