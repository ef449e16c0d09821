/*
 * Runs label printers from one JSON file in a process of their own. logopakMain expands the
 * argument files, parses the command line, loads the configuration, has the caller's function make
 * the production services from it, and begins one device per entry before it enters the loop.
 * Errors up to the parsed command line return the usage code, later exceptions the failure code.
 */
#include "devices/logopak/logopak_tool.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "devices/tool_command_line.h"
#include "net/event_loop.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <sstream>

namespace dravo::devices::logopak {

namespace {

constexpr int kFailure = 1;
/// Argument files that name argument files: deeper than this is a loop.
constexpr int kMaxFileDepth = 16;

// Appends to the shared `out` in argument order, so the lines of a file take exactly the place of
// its "@NAME". The command line has depth 0: a file that names itself is read 16 times, then the
// call at depth 16 throws.
void expandInto(const std::vector<std::string>& args, std::vector<std::string>& out, int depth)
{
    for (const std::string& arg : args) {
        // A lone "@" passes through as an ordinary argument; the size test also keeps front() off
        // an empty string.
        if (arg.size() < 2 || arg.front() != '@') {
            out.push_back(arg);
            continue;
        }
        if (depth >= kMaxFileDepth)
            throw base::ValueError("argument files name each other: " + arg.substr(1));
        std::istringstream lines(base::readFile(arg.substr(1)));
        std::vector<std::string> inner;
        for (std::string line; std::getline(lines, line);) {
            // getline removes only the line feed, so CRLF files would otherwise leave a carriage
            // return on their arguments.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                inner.push_back(line);
        }
        expandInto(inner, out, depth + 1);
    }
}

/// The file as the tool's configuration: its own tree and a fresh run id, nothing merged in.
base::Config loadToolConfig(const std::string& path)
{
    base::Json tree;
    try {
        tree = base::parseJson(base::readFile(path), base::JsonReadOptions{.dialect = true});
    } catch (const base::ParseError& e) {
        throw base::ParseError(path + ": " + e.what());
    }
    if (!tree.isObject())
        throw base::TypeError(path + ": the top level must be an object");
    // Replaces a runId that the file itself carries.
    tree["runId"] = base::uuid4();
    base::Config config(std::move(tree));
    if (!config.at("interfaces.devices").isObject())
        throw base::TypeError(path + ": interfaces.devices must be an object");
    return config;
}

} // namespace

std::vector<std::string> expandArgumentFiles(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    expandInto(args, out, 0);
    return out;
}

int logopakMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const LineProductionMaker& makeProduction)
{
    CLI::App cli("", "Printer Connector for LogoPak");
    std::string configFile = "printer.json";
    cli.add_option("-c", configFile, "Config file")->capture_default_str();
    std::vector<std::string> rest;
    try {
        // Drops the program name; an empty `args` must not reach begin() + 1.
        rest = expandArgumentFiles(
            std::vector<std::string>(args.size() > 1 ? args.begin() + 1 : args.end(), args.end()));
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return kUsageError;
    }
    if (const std::optional<int> code = parseToolArguments(cli, std::move(rest), out, err))
        return *code;
    try {
        // The order of these locals matters: they are destroyed in reverse, so the devices go
        // before the services, configuration and loop they use, also when an exception leaves the
        // block.
        net::EventLoop loop;
        loop.onStopSignal([&loop](int) { loop.stop(); });
        const base::Config config = loadToolConfig(configFile);
        const LineProduction production = makeProduction(config, loop);
        std::vector<std::shared_ptr<PrinterFactory>> devices;
        for (const auto& [key, entry] : config.at("interfaces.devices").members()) {
            (void)key; // the tool's devices carry no name
            auto device = std::make_shared<PrinterFactory>(
                DeviceSetup{loop, config, entry, nullptr, ""}, production.deps);
            device->begin();
            devices.push_back(std::move(device));
        }
        loop.run();
        devices.clear();
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return kFailure;
    }
}

} // namespace dravo::devices::logopak
