/*
 * Keeps values in memory under a byte budget: entries_ holds them in order of use, and index_
 * leads from an id to its list node. Lookups, stores and removals first build the id from
 * namespace, version and key, then work under the one mutex. The totals in bytes_ and spaceBytes_
 * must change together with the list and the index, so single entries leave through eraseLocked,
 * while flushAll resets all four at once. CacheSpace calls in with a fixed namespace and hands out
 * a value only when it has the type asked for.
 */
#include "store/memory_cache.h"

#include <cstdlib>

namespace dravo::store {

namespace {

// JSON is serialised just to measure it, which can be slow for a large value; set does this before
// it takes the lock.
std::size_t costOf(const CacheValue& value)
{
    if (const std::string* bytes = std::get_if<std::string>(&value))
        return bytes->size();
    return base::toJson(std::get<base::Json>(value)).size();
}

} // namespace

MemoryCache::MemoryCache(Options options) : maxBytes_(options.maxBytes), clock_(options.clock)
{
    // A version given in the options wins even when it is an empty string; the environment is read
    // only when none is given.
    if (options.version) {
        version_ = *options.version;
    } else if (const char* env = std::getenv("CURRENT_VERSION_ID")) {
        version_ = env;
    }
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
}

// Takes no lock itself, because set calls it while already holding the mutex, which is not
// recursive.
std::size_t MemoryCache::spaceBytes(std::string_view nameSpace) const
{
    const auto found = spaceBytes_.find(std::string(nameSpace));
    return found == spaceBytes_.end() ? 0 : found->second;
}

std::string MemoryCache::idOf(std::string_view nameSpace, std::string_view key,
                              std::optional<std::string_view> version) const
{
    // NUL cannot occur in a namespace or version, so the three parts never run together.
    std::string id(nameSpace);
    id += '\0';
    id += version ? *version : std::string_view(version_);
    id += '\0';
    id += key;
    return id;
}

void MemoryCache::eraseLocked(List::iterator it)
{
    bytes_ -= it->cost;
    // Each entry costs at least 64, so a total of 0 means the namespace has no entries left and
    // its counter can go.
    if (auto space = spaceBytes_.find(it->nameSpace);
        space != spaceBytes_.end() && (space->second -= it->cost) == 0)
        spaceBytes_.erase(space);
    // The index goes first, because the id it is looked up by lives in the list node that the next
    // line destroys.
    index_.erase(it->id);
    entries_.erase(it);
}

std::optional<CacheValue> MemoryCache::get(std::string_view nameSpace, std::string_view key,
                                           std::optional<std::string_view> version)
{
    std::string id = idOf(nameSpace, key, version);
    std::lock_guard lock(mutex_);
    auto found = index_.find(id);
    if (found == index_.end())
        return std::nullopt;
    List::iterator it = found->second;
    // The end point itself counts as expired: an entry stored at 100 s with a ttl of 5 s is gone
    // at 105 s.
    if (it->expires && clock_() >= *it->expires) {
        eraseLocked(it);
        return std::nullopt;
    }
    // Splicing relinks the node without copying it, so the iterator kept in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, it);
    return it->value;
}

bool MemoryCache::set(std::string_view nameSpace, std::string_view key, CacheValue value,
                      std::chrono::seconds ttl, std::optional<std::string_view> version)
{
    std::string id = idOf(nameSpace, key, version);
    // The id counts twice because the entry and the index each hold a copy. Ten bytes under a
    // 4-byte id cost 10 + 8 + 64 = 82.
    std::size_t cost = costOf(value) + id.size() * 2 + 64;
    std::optional<std::chrono::steady_clock::time_point> expires;
    // A negative ttl also leaves the entry without expiry.
    if (ttl.count() > 0)
        expires = clock_() + ttl;

    std::lock_guard lock(mutex_);
    // The earlier entry goes before the size check, so its room is free for the new one, and when
    // set returns false nothing is left under this key.
    if (auto found = index_.find(id); found != index_.end())
        eraseLocked(found->second);
    if (cost > maxBytes_)
        return false;
    // Make room: expired entries first, then the least recently used.
    auto now = clock_();
    for (auto it = entries_.begin(); bytes_ + cost > maxBytes_ && it != entries_.end();) {
        auto next = std::next(it);
        if (it->expires && now >= *it->expires)
            eraseLocked(it);
        it = next;
    }
    // A namespace beyond its share makes room from its own entries, the least recently used
    // first, before it may push out another's.
    const std::size_t share = maxBytes_ / 4;
    // Walks from the back; `it` stays one step behind the entry examined, so erasing that entry
    // leaves it valid. With maxBytes_ 1000 the share is 250: a namespace holding 300 that adds 100
    // gives up its own entries until the new one fits or the sum of 400 has fallen to 250.
    for (auto it = entries_.end(); it != entries_.begin() && bytes_ + cost > maxBytes_ &&
                                   spaceBytes(nameSpace) + cost > share;) {
        auto entry = std::prev(it);
        if (entry->nameSpace == nameSpace)
            eraseLocked(entry);
        else
            it = entry;
    }
    // This ends because cost is at most maxBytes_, and bytes_ is 0 once the list is empty.
    while (bytes_ + cost > maxBytes_)
        eraseLocked(std::prev(entries_.end()));

    // The entry copies the id here; only afterwards may the next line move it into the index.
    entries_.push_front(Entry{id, std::string(nameSpace), std::move(value), expires, cost});
    index_.emplace(std::move(id), entries_.begin());
    bytes_ += cost;
    spaceBytes_[std::string(nameSpace)] += cost;
    return true;
}

bool MemoryCache::remove(std::string_view nameSpace, std::string_view key,
                         std::optional<std::string_view> version)
{
    std::string id = idOf(nameSpace, key, version);
    std::lock_guard lock(mutex_);
    auto found = index_.find(id);
    if (found == index_.end())
        return false;
    eraseLocked(found->second);
    return true;
}

// Compares the namespace alone, so entries of every version go. It walks the whole list under the
// lock.
void MemoryCache::flush(std::string_view nameSpace)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->nameSpace == nameSpace)
            eraseLocked(it);
        it = next;
    }
}

void MemoryCache::flushAll()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    bytes_ = 0;
    spaceBytes_.clear();
}

std::size_t MemoryCache::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t MemoryCache::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::optional<base::Json> CacheSpace::json(std::string_view key) const
{
    auto v = cache_.get(nameSpace_, key);
    if (!v || !std::holds_alternative<base::Json>(*v))
        return std::nullopt;
    // The value is already this caller's own copy, so it can be moved out without touching the
    // cache.
    return std::get<base::Json>(std::move(*v));
}

std::optional<std::string> CacheSpace::bytes(std::string_view key) const
{
    auto v = cache_.get(nameSpace_, key);
    if (!v || !std::holds_alternative<std::string>(*v))
        return std::nullopt;
    return std::get<std::string>(std::move(*v));
}

} // namespace dravo::store
