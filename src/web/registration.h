#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::web {

/// Enters the handlers of this room under their dotted names ("base.PageHandler").
void registerHandlers(base::Registry& registry);

} // namespace dravo::web
