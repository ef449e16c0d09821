#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dravo::net {

class SendBudget;

/// Bytes taken from a SendBudget, given back when the lease goes (or is reset). Move-only.
/// A lease belongs to one holder at a time; it keeps its budget alive.
class SendLease {
public:
    SendLease() = default;
    SendLease(SendLease&& other) noexcept;
    SendLease& operator=(SendLease&& other) noexcept;
    ~SendLease() { reset(); }

    std::uint64_t bytes() const { return bytes_; }
    explicit operator bool() const { return bytes_ != 0; }
    /// Gives the bytes back, which may let waiting holders take theirs.
    void reset();

private:
    friend class SendBudget;
    SendLease(std::shared_ptr<SendBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes)
    {
    }

    std::shared_ptr<SendBudget> budget_;
    std::uint64_t bytes_ = 0;
};

/// The memory that answers made a piece at a time (net::BodySource) hold together between a
/// piece being made and its last byte being written: a connection takes a piece's size before
/// it asks for the piece and gives it back once the piece is written or let go of. The server
/// has one for all its connections; the process has one server, so it bounds the process.
///
/// One that finds the budget spent waits in line without a thread: `take` keeps its callback,
/// and the callback runs once the bytes are taken for it, in the order the waits began (a take
/// that would fit never passes one that waits). An ask above the whole limit is cut to it.
///
/// Threads: one budget per server, shared by every thread that holds or gives back its leases
/// (the event loop's, and whichever thread drops a lease). Its state is under its own mutex,
/// which is the last lock taken: nothing else is locked or called while it is held. A granted
/// callback runs on the thread that gave the bytes back (or that asked, never while the mutex
/// is held), so it must only hand its lease on, e.g. post it to its connection's executor.
class SendBudget : public std::enable_shared_from_this<SendBudget> {
public:
    using Granted = std::function<void(SendLease)>;

    static std::shared_ptr<SendBudget> make(std::uint64_t limit);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const;
    /// Asks waiting now.
    std::size_t waiting() const;

    /// `bytes` at once when they fit and nobody waits; an empty lease, with nothing taken,
    /// when not.
    SendLease tryTake(std::uint64_t bytes);
    /// Takes `bytes` for `granted`: at once when they fit and nobody waits, else once the bytes
    /// given back make room for it and for those who waited before it. Answers a ticket for
    /// `cancel`. `granted` runs once, or never when the ask is cancelled first.
    std::uint64_t take(std::uint64_t bytes, Granted granted);
    /// Ends the wait of `ticket`. False when it waits no more: its callback has run or runs
    /// now, and its lease goes back when the callback drops it.
    bool cancel(std::uint64_t ticket);

private:
    explicit SendBudget(std::uint64_t limit) : limit_(limit == 0 ? 1 : limit) {}
    friend class SendLease;
    void give(std::uint64_t bytes);
    /// The waiting asks that now fit, taken, for their callbacks to run outside the lock.
    struct Ask {
        std::uint64_t ticket;
        std::uint64_t bytes;
        Granted granted;
    };
    std::deque<Ask> grantable();

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::uint64_t used_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<Ask> waiting_;
};

} // namespace dravo::net
