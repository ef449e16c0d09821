#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::production {

/// Registers the handlers of operator forms, masters and label output under their route names
/// ("vform.VFormHandler", ...).
void registerHandlers(base::Registry& registry);

} // namespace dravo::production
