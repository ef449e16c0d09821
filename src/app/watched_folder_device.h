#pragma once

#include "app/device_table.h"

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// The device entry point "standalone.enterprisead.EnterpriseAdapter": a watched folder whose
/// XML change requests become jobs. The adapter enters the device pages' directory and starts
/// a second later; destroying what is returned takes it out and ends its watch.
std::shared_ptr<void> makeEnterpriseAdapter(const DeviceContext& context);

/// Enters `makeEnterpriseAdapter` under its dotted name.
void registerWatchedFolder(base::Registry& registry);

} // namespace dravo::app
