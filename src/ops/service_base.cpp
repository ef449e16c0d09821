#include "ops/service_base.h"

#include "base/log.h"
#include "base/unique_fd.h"
#include "ops/server_service.h"
#include "ops/service_host.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("servicebase");
}

void ignoreSignal(int) {}

/// What the tool's command line asked for.
struct ToolLine {
    std::string verb;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string startup = "manual";
    std::vector<std::pair<std::string, std::string>> custom;
};

} // namespace

namespace {

std::string tracePath()
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/log.txt";
}

} // namespace

void clearTrace()
{
    ::unlink(tracePath().c_str()); // removes a link itself, never what it points to
}

void logMsg(const std::string& line)
{
    const std::string path = tracePath();
    // Never through a link that someone else left in a shared folder.
    const base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd.get(), text.data(), text.size());
}

ServiceBase::ServiceBase(std::vector<std::string> args) : args_(std::move(args))
{
    logMsg("ServiceBase.__init__");
}

bool ServiceBase::ctrlHandler(int)
{
    return true;
}

int ServiceBase::ServiceMain(int argc, char** argv)
{
    logMsg("ServiceBase.ServiceMain");
    log().error("ServiceMain started");
    try {
        if (argc <= 1) {
            int status = serviceRun();
            log().error("Dispatcher started");
            return status;
        }
        return toolRun(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        log().exception("ServiceMain");
        return 1;
    }
}

int ServiceBase::serviceRun()
{
    if (const char* socket = std::getenv("NOTIFY_SOCKET"); !socket || !*socket)
        throw ServiceError("started without arguments, but not by systemd: NOTIFY_SOCKET is "
                           "not set (see --help)");
    return foreground();
}

int ServiceBase::foreground()
{
    return hostService(
        [this](const std::function<void()>& ready) {
            ready();
            return SvcDoRun() ? 0 : 1;
        },
        [this] { SvcStop(); });
}

bool ServiceBase::SvcDoRun()
{
    logMsg("ServiceBase.SvcDoRun");
    log().error("SvcDoRun started");
    if (auto directory = getOption("directory"); directory && !directory->empty())
        std::filesystem::current_path(*directory);
    try {
        ServiceRun();
        return true;
    } catch (const std::exception&) {
        log().exception("ServiceRun");
        return false;
    }
}

void ServiceBase::SvcStop()
{
    log().debug("SvcStop");
    if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket && *socket)
        notifyServiceManager("STOPPING=1");
    ServiceStop();
}

int ServiceBase::toolRun(int argc, char** argv)
{
    // The tool's console handler: an interrupt or a closed terminal must not cut a verb off.
    std::signal(SIGINT, ignoreSignal);
    std::signal(SIGHUP, ignoreSignal);

    CLI::App cli(svcDisplayName, argv[0]);
    cli.footer(epilog);
    ToolLine line;
    for (const CustomOption& option : options) {
        if (option.key.size() != 2 || option.key[0] != '-' || !std::isalpha(option.key[1]))
            throw base::ValueError("\"" + option.key + "\" is no one-letter option");
        CLI::Option* added = cli.add_option_function<std::string>(
            option.key,
            [&line, key = option.key](const std::string& v) { line.custom.emplace_back(key, v); },
            option.help.value_or(""));
        if (option.defaultValue)
            added->default_str(*option.defaultValue);
    }
    cli.add_option_function<std::string>(
        "--username", [&line](const std::string& v) { line.username = v; }, "User name");
    cli.add_option_function<std::string>(
        "--password", [&line](const std::string& v) { line.password = v; }, "Password");
    cli.add_option("--startup", line.startup, "Startup type (auto, manual, disabled)")
        ->check(CLI::IsMember({"manual", "auto", "disabled"}))
        ->capture_default_str();
    cli.require_subcommand(1, 1);
    for (const auto& [verb, help] :
         std::vector<std::pair<const char*, const char*>>{{"install", "Install Service"},
                                                          {"remove", "Remove Service"},
                                                          {"update", "Update Service"},
                                                          {"debug", "Debug"},
                                                          {"start", "Start Service"},
                                                          {"stop", "Stop Service"},
                                                          {"restart", "Restart Service"}})
        cli.add_subcommand(verb, help)->callback([&line, v = verb] { line.verb = v; });
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = cli.exit(e);
        return status == 0 ? 0 : 1;
    }

    log().error("Calling HandleCommandLine");
    if (line.verb == "install" || line.verb == "update") {
        // systemd starts a service as its user without a password: it is taken, never kept.
        manager_.install(definition(line.username, line.startup));
        customOptionHandler(line.custom);
    } else if (line.verb == "remove") {
        manager_.remove(svcName);
    } else if (line.verb == "start") {
        manager_.start(svcName);
    } else if (line.verb == "stop") {
        manager_.stop(svcName);
    } else if (line.verb == "restart") {
        manager_.restart(svcName);
    } else if (line.verb == "debug") {
        std::signal(SIGINT, SIG_DFL); // in the foreground an interrupt stops the body
        int status = foreground();
        log().error("HandleCommandLine returned");
        return status;
    }
    log().error("HandleCommandLine returned");
    return 0;
}

ServiceDefinition ServiceBase::definition(const std::optional<std::string>& user,
                                          const std::string& startup) const
{
    ServiceDefinition d;
    d.name = svcName;
    d.displayName = svcDisplayName;
    d.description = svcDescription;
    d.dependencies = svcDeps;
    d.command = {ownExecutable()}; // without arguments: the service run
    d.user = user;
    d.startType = startup == "auto"       ? StartType::Automatic
                  : startup == "disabled" ? StartType::Disabled
                                          : StartType::Manual;
    return d;
}

void ServiceBase::customOptionHandler(const std::vector<std::pair<std::string, std::string>>& opts)
{
    std::string shown;
    for (const auto& [option, value] : opts)
        shown += (shown.empty() ? "" : ", ") + option + "=" + value;
    log().debug("[{}]", shown);
    for (const auto& [option, value] : opts) {
        auto it = std::find_if(options.begin(), options.end(),
                               [&](const CustomOption& o) { return o.key == option; });
        if (it != options.end() && !it->name.empty())
            setOption(it->name, value);
    }
    setOption("directory", std::filesystem::current_path().string());
}

void ServiceBase::setOption(const std::string& name, const std::string& value)
{
    manager_.setOption(svcName, name, value);
}

std::optional<std::string> ServiceBase::getOption(const std::string& name,
                                                  std::optional<std::string> fallback) const
{
    if (auto value = manager_.option(svcName, name))
        return value;
    return fallback;
}

} // namespace dravo::ops
