/*
 * Runs the folder watcher on its own as a command-line process. The arguments become the settings
 * of an EventHandler without an application, and a FolderWatcher feeds that handler until the main
 * thread receives a termination signal. The order of setup matters: signals are blocked and
 * logging is configured before the watcher exists, and the handler outlives the watcher that calls
 * it.
 */
#include "devices/watchfolder/adapter_tool.h"

#include "base/json.h"
#include "base/log.h"
#include "devices/tool_command_line.h"
#include "devices/watchfolder/event_handler.h"
#include "devices/watchfolder/folder_watcher.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <ostream>
#include <pthread.h>

namespace dravo::devices::watchfolder {

namespace {

constexpr int kFailure = 1;

void logToConsole()
{
    // The root level is DEBUG so that the handler's "processing" lines, logged at debug level,
    // reach the console too.
    base::configureLogging(base::parseJson(R"({
        "formatters": {"plain": {"format": "%(asctime)s %(levelname)s %(name)s: %(message)s"}},
        "handlers": {"console": {"class": "logging.StreamHandler", "formatter": "plain",
                                 "stream": "ext://sys.stderr"}},
        "root": {"level": "DEBUG", "handlers": ["console"]}})"));
}

} // namespace

int enterpriseAdapterMain(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err)
{
    CLI::App cli("Enterprise Adapter", args.empty() ? "dravo-enterpriseadapter" : args.front());
    std::string path, filter;
    cli.add_option("path", path)->required();
    cli.add_option("filter", filter)->required();
    // The program name is dropped before parsing. With an empty `args` the range is end to end, so
    // `begin() + 1` is not formed on an empty vector.
    if (const std::optional<int> code = parseToolArguments(
            cli,
            std::vector<std::string>(args.size() > 1 ? args.begin() + 1 : args.end(), args.end()),
            out, err))
        return *code;

    // Blocked before the watcher's thread exists, so that the signals wait for `sigwait`.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    logToConsole();
    HandlerSettings settings;
    settings.filter = filter;
    // Without an application `addJob` throws, so `handleFile` reports failure even for a
    // well-formed file. As no error folder is set, the default would then delete the file.
    settings.keepFailed = true;
    EventHandler handler(settings, nullptr);
    try {
        FolderEvents events;
        events.created = [&](const std::string& p) { handler.on_created(p); };
        events.moved = [&](const std::string& p) { handler.on_moved(p); };
        events.scan = [](const PassOver&) {}; // only what arrives while the tool runs is its own
        FolderWatcher watcher(path, std::move(events));
        int signal = 0;
        // A non-zero result means that the wait itself failed and no signal was taken, so it is
        // repeated.
        while (sigwait(&signals, &signal) != 0) {
        }
        watcher.stop();
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return kFailure;
    }
}

} // namespace dravo::devices::watchfolder
