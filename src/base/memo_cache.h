#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace dravo::base {

/// Remembers the results of a pure function for at most `maxSize` keys. When it is full the
/// entry stored earliest leaves first; a hit does not renew an entry. Safe to call from many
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
    explicit MemoCache(std::size_t maxSize) : maxSize_(maxSize) {}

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
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(key); it != entries_.end()) {
                ++hits_;
                return it->second;
            }
            generation = generation_;
        }
        Value value = compute();
        const bool wanted = keep(std::as_const(value));
        std::lock_guard lock(mutex_);
        ++misses_;
        if (maxSize_ == 0 || !wanted || generation != generation_ || entries_.contains(key))
            return value;
        while (entries_.size() >= maxSize_) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        entries_.emplace(key, value);
        order_.push_back(key);
        return value;
    }

    /// Forgets every result; the counters keep their values.
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        order_.clear();
        ++generation_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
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
    mutable std::mutex mutex_;
    std::map<Key, Value> entries_;
    std::deque<Key> order_;
    std::size_t hits_ = 0;
    std::size_t misses_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace dravo::base
