#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// Enters the entry point of the Uhlmann line adapter, "standalone.uhlmann.UhlmannFactory".
void registerUhlmannDevice(base::Registry& registry);

} // namespace dravo::app
