#pragma once

#include "app/device_table.h"

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// The device entry point "standalone.localprinter.LocalPrinter": the machine's print queues as
/// printers of the system. The device plugs into the job store as its local printer and starts
/// a second later; destroying what is returned unplugs and stops it.
std::shared_ptr<void> makeLocalPrinter(const DeviceContext& context);

/// Enters `makeLocalPrinter` under its dotted name.
void registerLocalPrinter(base::Registry& registry);

} // namespace dravo::app
