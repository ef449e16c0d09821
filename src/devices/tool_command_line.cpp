#include "devices/tool_command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

namespace dravo::devices {

std::optional<int> parseToolArguments(CLI::App& cli, std::vector<std::string> args,
                                      std::ostream& out, std::ostream& err)
{
    std::reverse(args.begin(), args.end()); // CLI11 takes the arguments last first
    try {
        cli.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = cli.exit(e, out, err);
        return code == 0 ? 0 : kUsageError;
    }
    return std::nullopt;
}

} // namespace dravo::devices
