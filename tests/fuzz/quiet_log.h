#pragma once

#include "base/json.h"
#include "base/log.h"

namespace dravo::fuzz {

/// Readers log what they refuse; at millions of inputs a second that only slows the run and
/// buries a finding, so the harnesses log nothing.
inline void quietLogging()
{
    base::configureLogging(base::parseJson(R"({"version": 1, "root": {"handlers": []}})"));
}

} // namespace dravo::fuzz
