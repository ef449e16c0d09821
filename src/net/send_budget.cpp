/*
 * Hands out a fixed number of bytes as move-only leases and keeps a first-come line for asks that
 * do not fit. Bytes are counted for an ask while the mutex is held, and its callback gets the
 * lease after the unlock. A lease that ends returns its bytes through `give`, which may run other
 * holders' callbacks on that same thread.
 */
#include "net/send_budget.h"

#include <algorithm>
#include <utility>

namespace dravo::net {

SendLease::SendLease(SendLease&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0))
{
}

SendLease& SendLease::operator=(SendLease&& other) noexcept
{
    if (this != &other) {
        reset();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// `budget_` is let go last, so the budget outlives the callbacks that `give` runs. A second reset
// finds zero bytes and gives nothing.
void SendLease::reset()
{
    if (budget_ && bytes_)
        budget_->give(bytes_);
    bytes_ = 0;
    budget_.reset();
}

std::shared_ptr<SendBudget> SendBudget::make(std::uint64_t limit)
{
    // The constructor is private, out of reach of `std::make_shared`. Shared ownership is
    // required, as each lease comes from `shared_from_this`.
    return std::shared_ptr<SendBudget>(new SendBudget(limit));
}

std::uint64_t SendBudget::used() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t SendBudget::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

SendLease SendBudget::tryTake(std::uint64_t bytes)
{
    // At least 1, because a lease of 0 bytes reads as empty. The constructor keeps `limit_` at 1
    // or more, so the range is valid.
    bytes = std::clamp<std::uint64_t>(bytes, 1, limit_);
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || used_ + bytes > limit_)
        return {};
    used_ += bytes;
    return SendLease(shared_from_this(), bytes);
}

std::uint64_t SendBudget::take(std::uint64_t bytes, Granted granted)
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
    // Runs before the ticket is returned, so the callback cannot count on the caller having stored
    // it.
    granted(SendLease(shared_from_this(), bytes));
    return ticket;
}

bool SendBudget::cancel(std::uint64_t ticket)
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
        ask.granted(SendLease(shared_from_this(), ask.bytes));
    return true;
}

void SendBudget::give(std::uint64_t bytes)
{
    std::deque<Ask> granted;
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
        granted = grantable();
    }
    for (Ask& ask : granted)
        ask.granted(SendLease(shared_from_this(), ask.bytes));
}

std::deque<SendBudget::Ask> SendBudget::grantable()
{
    std::deque<Ask> granted;
    // Counting each ask here, still under the lock, keeps another thread from taking the same
    // bytes before the callback runs.
    while (!waiting_.empty() && used_ + waiting_.front().bytes <= limit_) {
        used_ += waiting_.front().bytes;
        granted.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return granted;
}

} // namespace dravo::net
