#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {

/// Rendered pages and JSON answers kept for later requests with the same key. `app/` provides
/// it through `Services` over the memory cache, in a namespace of its own; without one, every
/// request renders afresh. A failing look-up counts as a miss.
class PageCache {
public:
    virtual ~PageCache() = default;
    virtual std::optional<std::string> get(std::string_view key) = 0;
    /// Keeps `value` under `key`, without expiry.
    virtual void set(std::string_view key, std::string value) = 0;
};

} // namespace dravo::web
