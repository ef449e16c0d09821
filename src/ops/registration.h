#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::ops {

/// Registers the operations handlers (periodic URLs, backup, service host pages) under their
/// route names. Each feature of this room adds its own call here.
void registerHandlers(base::Registry& registry);

} // namespace dravo::ops
