#pragma once

#include "app/command_line.h"

#include <string>
#include <vector>

namespace dravo::app {

/// Runs the server from the configuration file `configPath`: takes SIGINT and SIGTERM through
/// the event loop, loads the configuration, refuses empty secrets, starts the server and
/// returns 0 once an orderly stop has finished. Failures pass to the caller.
int doStart(const std::string& configPath);

/// The verb "server", which a line without a verb runs too.
Verb serverVerb();

/// Every verb of the program, for `runCommandLine`.
std::vector<Verb> programVerbs();

/// The whole program: runs as a label worker when started so by the worker pool, otherwise
/// parses the command line and runs its verb. A failure that no verb
/// catches is written to standard error and gives 1; a refused command line gives 2.
int main(int argc, char** argv);

} // namespace dravo::app
