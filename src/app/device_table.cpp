#include "app/device_table.h"

#include "base/log.h"

namespace dravo::app {

void warnStopFailure(std::string_view name) noexcept
{
    try {
        base::logger("devices").warning("Device {} failed as it stopped: {}", name,
                                        base::Logger::currentException());
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

} // namespace dravo::app
