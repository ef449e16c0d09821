#pragma once

// The budgets that the bodies of a server's connections share, for the HTTP server's sources
// only.

#include "net/http_server.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/statvfs.h>
#include <utility>

namespace dravo::net {

/// Bytes that many holders share up to a limit. Any thread.
class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}

    /// Takes `bytes` when they fit, else nothing.
    bool take(std::uint64_t bytes)
    {
        std::uint64_t used = used_.load();
        do {
            if (bytes > limit_ || used > limit_ - bytes)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(std::uint64_t bytes) { used_ -= bytes; }
    std::uint64_t used() const { return used_.load(); }

private:
    std::atomic<std::uint64_t> used_{0};
    const std::uint64_t limit_;
};

/// The memory and disk that the bodies of all connections share: request bodies, and apart from
/// them the whole answers that wait for their clients (`holdAnswer`).
struct BodyBudgets {
    explicit BodyBudgets(const HttpServerOptions& options)
        : memory(options.bodyMemoryBytes), disk(options.spoolBytes),
          answers(options.answerMemoryBytes), answerDisk(options.answerSpoolBytes),
          reserve(options.spoolReserveBytes)
    {
    }

    /// Request bodies held in memory.
    ByteBudget memory;
    /// Spool files of request bodies.
    ByteBudget disk;
    /// Answers held in memory while they wait for their clients.
    ByteBudget answers;
    /// Spool files of answers that wait for their clients: a budget apart, so that answers that
    /// visitors do not read never take the room of anybody's upload.
    ByteBudget answerDisk;
    std::uint64_t reserve;

    /// Whether the working folder's disk keeps its reserve after `bytes` more.
    bool diskKeepsReserve(std::uint64_t bytes) const
    {
        if (reserve == 0)
            return true;
        struct statvfs fs {};
        if (::statvfs(".", &fs) != 0)
            return true; // the write itself will tell
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        return free >= reserve && free - reserve >= bytes;
    }
};

/// Bytes taken from a budget, given back when the lease goes. Keeps its budgets alive, since a
/// body may outlive the server that read it.
class BudgetLease {
public:
    BudgetLease() = default;
    BudgetLease(std::shared_ptr<BodyBudgets> owner, ByteBudget& budget)
        : owner_(std::move(owner)), budget_(&budget)
    {
    }
    BudgetLease(BudgetLease&& other) noexcept
        : owner_(std::move(other.owner_)), budget_(other.budget_),
          bytes_(std::exchange(other.bytes_, 0))
    {
    }
    BudgetLease& operator=(BudgetLease&& other) noexcept
    {
        if (this != &other) {
            reset();
            owner_ = std::move(other.owner_);
            budget_ = other.budget_;
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~BudgetLease() { reset(); }

    /// Takes `bytes` more; false, with nothing taken, when they do not fit.
    bool grow(std::uint64_t bytes)
    {
        if (!budget_ || !budget_->take(bytes))
            return false;
        bytes_ += bytes;
        return true;
    }
    std::uint64_t bytes() const { return bytes_; }
    void reset()
    {
        if (budget_ && bytes_)
            budget_->give(bytes_);
        bytes_ = 0;
    }

private:
    std::shared_ptr<BodyBudgets> owner_;
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

/// Whether a write's error `what` says the disk is full (no space, or the quota met): the
/// client may send or ask again once there is room.
inline bool saysDiskFull(std::string_view what)
{
    return what.find(std::strerror(ENOSPC)) != std::string_view::npos ||
           what.find(std::strerror(EDQUOT)) != std::string_view::npos;
}

} // namespace dravo::net
