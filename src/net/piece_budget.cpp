/*
 * Shares one byte limit among leases. `tryTake` and `take` count bytes under the mutex and neither
 * passes an ask that already waits; `take` queues where `tryTake` gives up. Resetting a lease
 * calls `give`, which serves the line from its front. Callbacks run only after the mutex is
 * released, since one that drops its lease at once comes back into `give` and locks it again.
 */
#include "net/piece_budget.h"

#include <algorithm>
#include <utility>

namespace dravo::net {

// Zeroing the source's bytes leaves one owner, so they are given back once.
PieceLease::PieceLease(PieceLease&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0))
{
}

PieceLease& PieceLease::operator=(PieceLease&& other) noexcept
{
    if (this != &other) {
        // The bytes held so far go back first; overwritten, they would stay counted in `used_`.
        reset();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void PieceLease::reset()
{
    if (budget_ && bytes_)
        budget_->give(bytes_);
    bytes_ = 0;
    budget_.reset();
}

std::shared_ptr<PieceBudget> PieceBudget::make(std::uint64_t limit)
{
    return std::shared_ptr<PieceBudget>(new PieceBudget(limit));
}

std::uint64_t PieceBudget::used() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t PieceBudget::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

PieceLease PieceBudget::tryTake(std::uint64_t bytes)
{
    // With a limit of 100, an ask for 250 becomes 100 and fits once all leases are back; uncut, it
    // would block the line forever.
    bytes = std::clamp<std::uint64_t>(bytes, 1, limit_);
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || used_ + bytes > limit_)
        return {};
    used_ += bytes;
    return PieceLease(shared_from_this(), bytes);
}

std::uint64_t PieceBudget::take(std::uint64_t bytes, Granted granted)
{
    bytes = std::clamp<std::uint64_t>(bytes, 1, limit_);
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = ++nextTicket_;
        if (!waiting_.empty() || used_ + bytes > limit_) {
            waiting_.push_back(Ask{ticket, bytes, std::move(granted)});
            return ticket;
        }
        used_ += bytes;
    }
    granted(PieceLease(shared_from_this(), bytes));
    return ticket;
}

bool PieceBudget::cancel(std::uint64_t ticket)
{
    std::deque<Ask> granted;
    {
        std::lock_guard lock(mutex_);
        const auto ask = std::find_if(waiting_.begin(), waiting_.end(),
                                      [ticket](const Ask& a) { return a.ticket == ticket; });
        if (ask == waiting_.end())
            return false;
        // The first in line may have held back smaller asks behind it.
        waiting_.erase(ask);
        granted = grantable();
    }
    for (Ask& ask : granted)
        ask.granted(PieceLease(shared_from_this(), ask.bytes));
    return true;
}

void PieceBudget::give(std::uint64_t bytes)
{
    std::deque<Ask> granted;
    {
        std::lock_guard lock(mutex_);
        // Stops at zero, because the unsigned count would otherwise wrap to a huge value.
        used_ -= std::min(bytes, used_);
        granted = grantable();
    }
    for (Ask& ask : granted)
        ask.granted(PieceLease(shared_from_this(), ask.bytes));
}

std::deque<PieceBudget::Ask> PieceBudget::grantable()
{
    std::deque<Ask> granted;
    // Stops at the first ask that does not fit. With limit 100, 60 used and asks of 50 and 10
    // waiting, neither is granted, though 10 would fit.
    while (!waiting_.empty() && used_ + waiting_.front().bytes <= limit_) {
        used_ += waiting_.front().bytes;
        granted.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return granted;
}

} // namespace dravo::net
