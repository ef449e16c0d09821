#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dravo::devices {

/// The exit code of a device tool whose command line is refused.
inline constexpr int kUsageError = 2;

/// Reads a device tool's arguments (`args`, without the program name) into `cli`. Returns
/// nothing when the tool goes on; otherwise the code it ends with: 0 after the help was written
/// to `out`, `kUsageError` after the refusal was written to `err`.
std::optional<int> parseToolArguments(CLI::App& cli, std::vector<std::string> args,
                                      std::ostream& out, std::ostream& err);

} // namespace dravo::devices
