#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>

namespace dravo::label {

/// Results of one expensive operation by key, at most `capacity` of them; when full, the entry
/// put in first goes first, however often it was used. A hit hands out the stored object.
template <class Key, class Value>
class ResultCache {
public:
    explicit ResultCache(std::size_t capacity = 1000) : capacity_(capacity) {}

    /// The stored result of `key`, or the result of `make`, stored. An exception of `make`
    /// stores nothing.
    template <class Make>
    std::shared_ptr<const Value> get(const Key& key, Make&& make)
    {
        auto it = entries_.find(key);
        if (it != entries_.end())
            return it->second;
        auto value = std::make_shared<const Value>(make());
        if (entries_.size() >= capacity_) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        entries_.emplace(key, value);
        order_.push_back(key);
        return value;
    }
    std::size_t size() const { return entries_.size(); }
    bool contains(const Key& key) const { return entries_.contains(key); }

private:
    std::size_t capacity_;
    std::map<Key, std::shared_ptr<const Value>> entries_;
    std::deque<Key> order_;
};

} // namespace dravo::label
