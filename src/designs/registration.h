#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::designs {

/// Enters the handlers of the design store room in the registry.
void registerHandlers(base::Registry& registry);

} // namespace dravo::designs
