#pragma once

#include "ops/service_manager.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::ops {

/// One custom option of a derived service, written "-x VALUE" on the tool's command line.
struct CustomOption {
    /// The option as written: a hyphen and one letter.
    std::string key;
    /// Where `install` and `update` keep its value with the registration; not kept when empty.
    std::string name;
    std::optional<std::string> defaultValue;
    std::optional<std::string> help;
};

/// A base for running any server body as a systemd service from one executable that is both
/// the service and the tool that manages it. A derived class sets its identity and options in
/// its constructor and overrides `ServiceRun` (runs until the service is to stop) and
/// `ServiceStop` (makes `ServiceRun` return, from another thread).
///
/// `ServiceMain` tells the two ways apart as the service manager starts the program: without
/// arguments it is the service, otherwise the tool with the verbs install, remove, update,
/// debug (the service's body in the foreground), start, stop and restart, and the options
/// `--username`, `--password`, `--startup` and the custom one-letter ones. Its progress is
/// logged on "servicebase" at error level, so that it shows whatever the logging keeps.
class ServiceBase {
public:
    /// `args` are the service's start arguments; the base keeps them and nothing else.
    explicit ServiceBase(std::vector<std::string> args = {});
    virtual ~ServiceBase() = default;
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    /// The executable's entry with its command line; gives the exit status: 0 when the run or
    /// the verb succeeded, 1 when it failed (logged as "ServiceMain" or "ServiceRun").
    int ServiceMain(int argc, char** argv);

    /// The service's run: enters the stored "directory", then `ServiceRun`. False when
    /// `ServiceRun` failed (logged as "ServiceRun"); throws when the directory cannot be
    /// entered, before `ServiceRun`.
    bool SvcDoRun();
    /// Reports the stop to the service manager, then `ServiceStop`.
    void SvcStop();

    /// Stores the custom options of `opts` that have a name, then the current folder as
    /// "directory", which comes last and so always wins.
    void customOptionHandler(const std::vector<std::pair<std::string, std::string>>& opts);
    void setOption(const std::string& name, const std::string& value);
    std::optional<std::string> getOption(const std::string& name,
                                         std::optional<std::string> fallback = std::nullopt) const;

    /// The tool's console handler: takes SIGINT and SIGHUP and does nothing with them, so a
    /// verb under way is never cut off. True for every signal.
    static bool ctrlHandler(int ctrlType);

    const std::vector<std::string>& args() const { return args_; }

protected:
    virtual void ServiceRun() {}
    virtual void ServiceStop() {}

    std::string svcName = "QlxService";
    std::string svcDisplayName = "QLX Service";
    std::vector<std::string> svcDeps;
    std::string svcDescription = "Service Description";
    std::string epilog = "Runs as a systemd service when started without arguments.";
    std::vector<CustomOption> options;

private:
    int serviceRun();
    int toolRun(int argc, char** argv);
    int foreground();
    ServiceDefinition definition(const std::optional<std::string>& user,
                                 const std::string& startup) const;

    std::vector<std::string> args_;
    ServiceManager manager_;
};

/// Appends `line` to the start-up trace file, "log.txt" in the temporary folder; a trace that
/// cannot be written is skipped silently.
void logMsg(const std::string& line);

/// Deletes the start-up trace file, so that it holds the lines of one start only; every process
/// of the program calls it first. A file that is missing or cannot be deleted is left alone.
void clearTrace();

} // namespace dravo::ops
