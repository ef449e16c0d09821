#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::designs {

/// Registers the handlers of the design store under their dotted route names ("design.*",
/// "fontserve.FontServeHandler").
void registerHandlers(base::Registry& registry);

} // namespace dravo::designs
