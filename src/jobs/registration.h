#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::jobs {

/// Registers the handlers of printers, groups and routes under their route names
/// ("printer.RegisterPrinterHandler", ...).
void registerHandlers(base::Registry& registry);

} // namespace dravo::jobs
