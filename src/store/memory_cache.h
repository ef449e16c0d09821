#pragma once

#include "base/json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace dravo::store {

/// What the cache holds: raw bytes or a JSON value.
using CacheValue = std::variant<std::string, base::Json>;

/// The in-process cache of short-lived state (sessions, codes, try-outs, page and value
/// caches). An entry is named by its namespace, its version and its key, and lives until it
/// expires, is replaced or deleted, or is pushed out when the cache is full (the least
/// recently used goes first). Readers get a copy, so threads never share a value.
///
/// When the cache is full, a namespace that holds more than a quarter of it makes room from its
/// own entries first: what anyone may fill (try-outs, drawn labels) never pushes out the
/// sessions and tokens of everybody else.
///
/// Every use keeps its own namespace: one use can then never read or redeem another's
/// entries. Take a `CacheSpace` from `space` for that.
class MemoryCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Options {
        /// The bound on keys and values together (JSON counted in its text length).
        std::size_t maxBytes = 256u << 20;
        /// The version of entries whose caller names none; by default the environment's
        /// CURRENT_VERSION_ID, or "" when it is not set.
        std::optional<std::string> version;
        /// The time source of expiry (tests).
        Clock clock;
    };

    MemoryCache() : MemoryCache(Options{}) {}
    explicit MemoryCache(Options options);

    /// A copy of the value, or nothing when there is none or it has expired (an expired entry
    /// is removed on the way).
    std::optional<CacheValue> get(std::string_view nameSpace, std::string_view key,
                                  std::optional<std::string_view> version = std::nullopt);
    /// Keeps a copy of `value`, replacing an earlier entry; `ttl` 0 means no expiry. False
    /// when the value alone is larger than the whole cache and so is not kept.
    bool set(std::string_view nameSpace, std::string_view key, CacheValue value,
             std::chrono::seconds ttl = std::chrono::seconds(0),
             std::optional<std::string_view> version = std::nullopt);
    /// Removes the entry; false when there was none.
    bool remove(std::string_view nameSpace, std::string_view key,
                std::optional<std::string_view> version = std::nullopt);
    /// Drops the entries of one namespace.
    void flush(std::string_view nameSpace);
    /// Drops every entry.
    void flushAll();

    std::size_t size() const;
    std::size_t bytes() const;

private:
    struct Entry {
        std::string id;
        std::string nameSpace;
        CacheValue value;
        std::optional<std::chrono::steady_clock::time_point> expires;
        std::size_t cost = 0;
    };
    using List = std::list<Entry>;

    std::string idOf(std::string_view nameSpace, std::string_view key,
                     std::optional<std::string_view> version) const;
    void eraseLocked(List::iterator it);
    /// What the entries of `nameSpace` cost together; the lock is held.
    std::size_t spaceBytes(std::string_view nameSpace) const;

    std::size_t maxBytes_;
    std::string version_;
    Clock clock_;
    mutable std::mutex mutex_;
    List entries_; // most recently used first
    std::unordered_map<std::string, List::iterator> index_;
    std::size_t bytes_ = 0;
    std::unordered_map<std::string, std::size_t> spaceBytes_; ///< by namespace
};

/// The entries of one namespace of a cache.
class CacheSpace {
public:
    CacheSpace(MemoryCache& cache, std::string nameSpace)
        : cache_(cache), nameSpace_(std::move(nameSpace))
    {
    }

    /// The JSON value under `key`, or nothing (also when bytes are stored there).
    std::optional<base::Json> json(std::string_view key) const;
    /// The bytes under `key`, or nothing (also when JSON is stored there).
    std::optional<std::string> bytes(std::string_view key) const;
    bool set(std::string_view key, CacheValue value,
             std::chrono::seconds ttl = std::chrono::seconds(0)) const
    {
        return cache_.set(nameSpace_, key, std::move(value), ttl);
    }
    bool remove(std::string_view key) const { return cache_.remove(nameSpace_, key); }
    void flush() const { cache_.flush(nameSpace_); }

private:
    MemoryCache& cache_;
    std::string nameSpace_;
};

} // namespace dravo::store
