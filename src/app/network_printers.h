#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// Enters the entry points of the network printer drivers (LPR, raw TCP, Zebra, Markoprint) and
/// of the Logopak line under their dotted names.
void registerNetworkPrinters(base::Registry& registry);

} // namespace dravo::app
