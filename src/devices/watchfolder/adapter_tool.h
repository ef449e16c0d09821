#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dravo::devices::watchfolder {

/// The "Enterprise Adapter" command line: watches one folder without the server.
///
///   dravo-enterpriseadapter PATH FILTER
///
/// Every file that arrives in PATH and matches FILTER is read as the server's watched folder
/// reads it, and what it holds or lacks is logged to standard error. Having no server, the
/// tool submits no job: a file it has handled stays where it is. Files that were there before
/// it started are left alone. Runs until SIGINT or SIGTERM and then returns 0; 2 for a usage
/// error, 1 when the folder cannot be watched.
int enterpriseAdapterMain(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

} // namespace dravo::devices::watchfolder
