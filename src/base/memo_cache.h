#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace dravo::base {

/// Remembers the results of a pure function for at most `maxSize` keys, and, where results are
/// weighed (`get` with a weight), for at most `maxWeight` together. When it is full the entry
/// stored earliest leaves first; a hit does not renew an entry. A result that weighs more than a
/// quarter of `maxWeight` is handed to its caller alone, never kept. Safe to call from many
/// threads: the look-up and the store are each one step under the lock, and the function
/// runs outside it, so two threads that miss the same key at once may both compute it (the
/// first result stays). A function that throws stores nothing, and neither does one that was
/// running while `clear` was called: its result may rest on what the clearing replaced.
///
///     static base::MemoCache<std::string, Hyphenated> memo(1000);
///     return memo.get(word, [&] { return hyphenate(word); });
template <class Key, class Value>
class MemoCache {
public:
    /// `maxWeight` 0: results are not weighed, only counted.
    explicit MemoCache(std::size_t maxSize, std::size_t maxWeight = 0)
        : maxSize_(maxSize), maxWeight_(maxWeight)
    {
    }

    template <class Compute>
    Value get(const Key& key, Compute&& compute)
    {
        return get(key, std::forward<Compute>(compute), [](const Value&) { return true; });
    }

    /// As `get`, but a new result is stored only when `keep` says so; one it declines is
    /// handed to the caller alone and computed again next time.
    template <class Compute, class Keep>
    Value get(const Key& key, Compute&& compute, Keep&& keep)
    {
        return get(key, std::forward<Compute>(compute), std::forward<Keep>(keep),
                   [](const Value&) { return std::size_t(0); });
    }

    /// As `get` with `keep`, a new result weighing what `weigh` says of it.
    template <class Compute, class Keep, class Weigh>
    Value get(const Key& key, Compute&& compute, Keep&& keep, Weigh&& weigh)
    {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(key); it != entries_.end()) {
                ++hits_;
                return it->second.first;
            }
            generation = generation_;
        }
        Value value = compute();
        const bool wanted = keep(std::as_const(value));
        const std::size_t weight = maxWeight_ ? weigh(std::as_const(value)) : 0;
        std::lock_guard lock(mutex_);
        ++misses_;
        if (maxSize_ == 0 || !wanted || generation != generation_ || entries_.contains(key) ||
            (maxWeight_ && weight > maxWeight_ / 4))
            return value;
        while (!order_.empty() &&
               (entries_.size() >= maxSize_ || (maxWeight_ && weight_ + weight > maxWeight_))) {
            const auto oldest = entries_.find(order_.front());
            weight_ -= oldest->second.second;
            entries_.erase(oldest);
            order_.pop_front();
        }
        entries_.emplace(key, std::pair<Value, std::size_t>(value, weight));
        order_.push_back(key);
        weight_ += weight;
        return value;
    }

    /// Forgets every result; the counters keep their values.
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        order_.clear();
        weight_ = 0;
        ++generation_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    /// What the results kept weigh together.
    std::size_t weight() const
    {
        std::lock_guard lock(mutex_);
        return weight_;
    }
    std::size_t hits() const
    {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    std::size_t misses() const
    {
        std::lock_guard lock(mutex_);
        return misses_;
    }

private:
    std::size_t maxSize_;
    std::size_t maxWeight_;
    mutable std::mutex mutex_;
    std::map<Key, std::pair<Value, std::size_t>> entries_; // each result and its weight
    std::size_t weight_ = 0;
    std::deque<Key> order_;
    std::size_t hits_ = 0;
    std::size_t misses_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace dravo::base
