#pragma once

#include "devices/logopak/logopak_tool.h"

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// What the producers of a line device use of a server: its masters, their pre-production and
/// the memory cache, with the in-process page converter.
devices::logopak::ProducerDepsSource
lineProducerDeps(net::EventLoop& loop, const base::Config& config, const web::Services& services);

/// Label production for the Logopak tool: the stored services and the label engine of this
/// program, built from the tool's configuration without listeners or devices of their own.
devices::logopak::LineProduction logopakProduction(const base::Config& config,
                                                   net::EventLoop& loop);

/// The `main` of dravo-logopak (see `devices::logopak::logopakMain`).
int runLogopakTool(int argc, char** argv);

} // namespace dravo::app
