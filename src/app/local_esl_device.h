#pragma once

#include "app/device_table.h"

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// The device entry point "standalone.localesl.LocalESL": the server's own sender of
/// shelf-label jobs, configured by the entry's `ports` (`sender`, `senderArg`, `defaultBase`).
/// It plugs into the job store as its shelf-label target, is listed on the device pages and
/// starts a second later; destroying what is returned unplugs and stops it.
std::shared_ptr<void> makeLocalEsl(const DeviceContext& context);

/// Enters `makeLocalEsl` under its dotted name.
void registerLocalEsl(base::Registry& registry);

} // namespace dravo::app
