#pragma once

#include "web/router.h"

#include <cstdint>

namespace dravo::base {
class Config;
}

namespace dravo::web {

/// The largest request body of each `BodyClass`, in bytes. The server-wide
/// `web.maxRequestBytes` stays the ceiling above all of them.
struct BodyLimits {
    /// Fixed: a browser sends no beacon larger, so a page's log record always fits.
    std::uint64_t message = 64 << 10;
    /// Fixed: no form of this system comes near it.
    std::uint64_t form = 1 << 20;
    std::uint64_t data = 256u << 20;
    /// At most what one blob of the store holds (`BlobStore::largestContent`).
    std::uint64_t upload = 1u << 30;

    std::uint64_t of(BodyClass body) const;

    /// `web.maxDataBytes` and `web.maxUploadBytes` of the configuration, the defaults where
    /// they are missing, the upload limit no larger than a blob may be. Throws ValueError for
    /// one that is not a positive number.
    static BodyLimits fromConfig(const base::Config& config);
};

} // namespace dravo::web
