#include "ops/service_manager.h"

#include "base/child_process.h"
#include "base/config.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace dravo::ops {

namespace {

constexpr auto kSystemctlTimeout = std::chrono::seconds(90);

void refuseLineBreaks(std::string_view field, std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw base::ValueError(base::format("the {} must not hold a line break", field));
}

/// A unit name becomes a file name and a systemctl argument: letters, digits and "_.-@" only.
void checkName(const std::string& name)
{
    bool ok = !name.empty() && name.front() != '.' && name.front() != '-';
    for (char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                    c == '-' || c == '@');
    if (!ok)
        throw base::ValueError(base::format("\"{}\" is no usable service name", name));
}

/// systemd replaces "%" placeholders in most settings and "$" variables in command lines.
std::string escapePercents(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

/// One word of ExecStart, always in double quotes so that blanks stay inside it. systemd
/// replaces "$" variables in the arguments but not in the program's own path.
std::string quotedWord(std::string_view word, bool program)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%' || (c == '$' && !program))
            out += c;
        out += c;
    }
    return out + '"';
}

std::string unitOf(const std::string& name)
{
    return name + ".service";
}

} // namespace

std::string unitText(const ServiceDefinition& d)
{
    checkName(d.name);
    refuseLineBreaks("display name", d.displayName);
    refuseLineBreaks("description", d.description);
    if (d.command.empty())
        throw base::ValueError("a service needs a program to run");
    for (const std::string& word : d.command)
        refuseLineBreaks("command line", word);
    if (d.user) {
        refuseLineBreaks("user", *d.user);
        if (d.user->empty() || d.user->find_first_of(" \t") != std::string::npos)
            throw base::ValueError(base::format("\"{}\" is no user name", *d.user));
    }

    std::vector<std::string> after, wants, requires_;
    for (const std::string& dep : d.dependencies) {
        if (dep == "tcpip") {
            after.push_back("network-online.target");
            wants.push_back("network-online.target");
        } else {
            checkName(dep);
            after.push_back(unitOf(dep));
            requires_.push_back(unitOf(dep));
        }
    }

    std::string description = d.displayName;
    if (!d.description.empty())
        description += (description.empty() ? "" : " - ") + d.description;

    std::string text = "[Unit]\n";
    text += "Description=" + escapePercents(description) + "\n";
    auto list = [&](const char* key, const std::vector<std::string>& units) {
        if (!units.empty())
            text += std::string(key) + "=" + base::join(units, " ") + "\n";
    };
    list("After", after);
    list("Wants", wants);
    list("Requires", requires_);
    text += "\n[Service]\nType=notify\n";
    std::vector<std::string> words;
    for (const std::string& word : d.command)
        words.push_back(quotedWord(word, words.empty()));
    text += "ExecStart=" + base::join(words, " ") + "\n";
    if (d.user)
        text += "User=" + escapePercents(*d.user) + "\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

ServiceFolders ServiceFolders::fromEnvironment()
{
    ServiceFolders folders;
    if (const char* units = std::getenv("DRAVO_SERVICE_UNIT_DIR"); units && *units)
        folders.units = units;
    if (const char* options = std::getenv("DRAVO_SERVICE_OPTION_DIR"); options && *options)
        folders.options = options;
    return folders;
}

void systemctl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    base::ChildResult result;
    try {
        result = base::runChild(argv, kSystemctlTimeout);
    } catch (const base::Error& e) {
        throw ServiceError(base::format("cannot run systemctl: {}", e.what()));
    }
    if (!result.succeeded())
        throw ServiceError(base::format("\"{}\" failed ({})", base::join(argv, " "),
                                        result.timedOut
                                            ? std::string("timed out")
                                            : "exit status " + std::to_string(result.exitCode)));
}

ServiceManager::ServiceManager(ServiceFolders folders) : folders_(std::move(folders)) {}

std::filesystem::path ServiceManager::unitPath(const std::string& name) const
{
    checkName(name);
    return folders_.units / unitOf(name);
}

std::filesystem::path ServiceManager::optionPath(const std::string& name) const
{
    checkName(name);
    return folders_.options / (name + ".json");
}

void ServiceManager::install(const ServiceDefinition& definition)
{
    // Built in full before anything is touched: a refused field changes nothing.
    const std::string text = unitText(definition);
    const std::string path = unitPath(definition.name).string();
    const std::optional<std::string> earlier =
        installed(definition.name) ? std::optional(base::readFile(path)) : std::nullopt;
    base::writeFileAtomic(path, text);
    bool reloaded = false;
    try {
        systemctl({"daemon-reload"});
        reloaded = true;
        if (definition.startType == StartType::Automatic)
            systemctl({"enable", unitOf(definition.name)});
        else
            systemctl({"disable", unitOf(definition.name)});
    } catch (const ServiceError&) {
        // A failed install leaves the registration as it found it: the earlier unit back in
        // place, or none, and systemd told again when it had read the new one.
        if (earlier)
            base::writeFileAtomic(path, *earlier);
        else
            std::filesystem::remove(path);
        if (reloaded)
            systemctl({"daemon-reload"});
        throw;
    }
}

void ServiceManager::remove(const std::string& name)
{
    if (!installed(name))
        throw ServiceError(base::format("the service {} is not installed", name));
    systemctl({"disable", unitOf(name)});
    std::filesystem::remove(unitPath(name));
    std::filesystem::remove(optionPath(name));
    systemctl({"daemon-reload"});
}

void ServiceManager::start(const std::string& name)
{
    if (!installed(name))
        throw ServiceError(base::format("the service {} is not installed", name));
    if (running(name))
        throw ServiceError(base::format("the service {} is already running", name));
    systemctl({"start", unitOf(name)});
}

void ServiceManager::stop(const std::string& name)
{
    if (!installed(name))
        throw ServiceError(base::format("the service {} is not installed", name));
    if (!running(name))
        throw ServiceError(base::format("the service {} is not running", name));
    systemctl({"stop", "--no-block", unitOf(name)});
}

void ServiceManager::restart(const std::string& name)
{
    if (!installed(name))
        throw ServiceError(base::format("the service {} is not installed", name));
    systemctl({"restart", unitOf(name)});
}

bool ServiceManager::installed(const std::string& name) const
{
    std::error_code ec;
    return std::filesystem::is_regular_file(unitPath(name), ec);
}

bool ServiceManager::running(const std::string& name) const
{
    // "is-active" answers through its exit status alone.
    try {
        systemctl({"is-active", "--quiet", unitOf(name)});
        return true;
    } catch (const ServiceError&) {
        return false;
    }
}

void ServiceManager::setOption(const std::string& name, const std::string& option,
                               const std::string& value)
{
    base::Json options = base::Json::object();
    const std::string path = optionPath(name).string();
    if (std::filesystem::exists(path))
        options = base::parseJson(base::readFile(path));
    if (!options.isObject())
        throw base::TypeError(base::format("\"{}\" holds no options", path));
    options.members().set(option, base::Json(value));
    base::writeFileAtomic(path, base::toJson(options, {.indent = 2}) + "\n");
}

std::optional<std::string> ServiceManager::option(const std::string& name,
                                                  const std::string& option) const
{
    const std::string path = optionPath(name).string();
    if (!std::filesystem::exists(path))
        return std::nullopt;
    const base::Json options = base::parseJson(base::readFile(path));
    const base::Json* value = options.find(option);
    if (!value || !value->isText())
        return std::nullopt;
    return value->text();
}

} // namespace dravo::ops
