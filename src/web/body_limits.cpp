/*
 * Turns the configured byte limits into a BodyLimits and picks the one for a request's BodyClass.
 * Only the data and upload limits are read from the configuration.
 */
#include "web/body_limits.h"

#include "base/config.h"
#include "base/error.h"
#include "store/blob_store.h"

#include <algorithm>

namespace dravo::web {

namespace {

std::uint64_t positive(const base::Config& config, const char* key, std::uint64_t fallback)
{
    const std::int64_t value = config.integer(key, static_cast<std::int64_t>(fallback));
    // Tested before the cast: -1 as an unsigned number would be 18446744073709551615, a limit that
    // stops nothing.
    if (value <= 0)
        throw base::ValueError(std::string(key) + " must be a positive number of bytes");
    return static_cast<std::uint64_t>(value);
}

} // namespace

std::uint64_t BodyLimits::of(BodyClass body) const
{
    switch (body) {
    case BodyClass::Message:
        return message;
    case BodyClass::Form:
        return form;
    case BodyClass::Data:
        return data;
    case BodyClass::Upload:
        return upload;
    }
    // Reached by a value that no case names; it gets the form limit.
    return form;
}

BodyLimits BodyLimits::fromConfig(const base::Config& config)
{
    BodyLimits limits;
    limits.data = positive(config, "web.maxDataBytes", limits.data);
    // An upload is kept as one blob: a larger one could never be stored.
    limits.upload = std::min(positive(config, "web.maxUploadBytes", limits.upload),
                             store::BlobStore::largestContent());
    return limits;
}

} // namespace dravo::web
