#pragma once

namespace dravo::label {

/// Whether a cache of symbols is worth its lookups. A job whose every record has a value of
/// its own never hits, and would only pay for keys and entries: once `kMisses` lookups in a
/// row have missed, only every `kMisses`-th value goes through the cache, and a hit among those
/// (values that begin to repeat) makes every lookup count again.
class CacheUse {
public:
    /// True when the next value is to be looked up and stored.
    bool worthLooking()
    {
        if (misses_ < kMisses)
            return true;
        return ++passed_ % kMisses == 0;
    }
    /// Notes the outcome of a lookup that `worthLooking` allowed.
    void looked(bool hit) { misses_ = hit ? 0 : misses_ + 1; }

    static constexpr int kMisses = 64;

private:
    int misses_ = 0;
    int passed_ = 0;
};

} // namespace dravo::label
