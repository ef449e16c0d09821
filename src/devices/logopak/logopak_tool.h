#pragma once

#include "devices/logopak/logopak_printer.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::devices::logopak {

/// What the devices of the tool produce their labels with: the services that the function made
/// from the tool's configuration, kept alive by the first member for as long as the loop runs.
struct LineProduction {
    std::shared_ptr<void> keeper;
    ProducerDepsSource deps;
};
using LineProductionMaker = std::function<LineProduction(const base::Config&, net::EventLoop&)>;

/// The command line "Printer Connector for LogoPak": drives the Logopak systems of one
/// configuration file without the rest of the server.
///
///   dravo-logopak [-c FILE]      (FILE defaults to "printer.json")
///
/// An argument "@NAME" stands for the lines of the file NAME, one argument a line. The file is
/// read on its own, with no defaults under it; it becomes this process's configuration, from
/// which `makeProduction` opens the record store and label production. Every entry of
/// `interfaces.devices` becomes a Logopak device, in file order, with no name ("None" in log
/// lines); then the loop runs until SIGINT or SIGTERM. Returns 0 after a stop, 2 for a usage
/// error, 1 when the file or a device cannot be set up; what went wrong goes to `err`.
int logopakMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LineProductionMaker& makeProduction);

/// `args` with each "@NAME" replaced by the lines of NAME, themselves expanded in turn.
/// SystemError when a file cannot be read, ValueError for files that name each other.
std::vector<std::string> expandArgumentFiles(const std::vector<std::string>& args);

} // namespace dravo::devices::logopak
