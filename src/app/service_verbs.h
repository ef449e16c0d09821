#pragma once

#include "app/command_line.h"

#include <vector>

namespace dravo::app {

/// The verbs that run the server as a systemd service and manage its registration:
/// "service" (what the unit starts), "start", "stop", "install" (`--user`, `--password`,
/// `--start`), "configure" and "remove". Apart from "service" each does its work and prints
/// nothing on success; a failure is one line on standard error and exit code 1.
std::vector<Verb> serviceVerbs();

} // namespace dravo::app
