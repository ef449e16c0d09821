#pragma once

#include "app/command_line.h"

#include <functional>
#include <string>
#include <vector>

namespace dravo::ops {
class StopLatch;
}

namespace dravo::app {

/// How a caller other than the command line follows a server run.
struct StartHooks {
    /// Called once the server listens, just before its loop runs.
    std::function<void()> ready;
    /// Stops the server from any thread; a stop that comes before the server exists is kept.
    ops::StopLatch* latch = nullptr;
};

/// Runs the server from the configuration file `configPath`: takes SIGINT and SIGTERM through
/// the event loop, loads the configuration, refuses empty secrets, starts the server and
/// returns 0 once an orderly stop has finished. Failures pass to the caller.
int doStart(const std::string& configPath, const StartHooks& hooks = {});

/// The verb "server", which a line without a verb runs too.
Verb serverVerb();

/// Every verb of the program, for `runCommandLine`.
std::vector<Verb> programVerbs();

/// The whole program: runs as a label worker when started so by the worker pool, otherwise
/// parses the command line and runs its verb. A failure that no verb
/// catches is written to standard error and gives 1; a refused command line gives 2.
int main(int argc, char** argv);

} // namespace dravo::app
