#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// Enters every dotted name the configuration and the route tables may use: route tables,
/// handlers, device entry points, hooks. One call per room, in the order of the rooms.
void registerAll(base::Registry& registry);

} // namespace dravo::app
