#pragma once

#include "base/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::ops {

/// How the service manager starts a registered service.
enum class StartType {
    Automatic, ///< enabled: started at boot
    Manual,    ///< installed, started only on request
    Disabled,  ///< installed and not enabled; the same as Manual for systemd
};

/// What a service is registered with. Dependencies are service names; "tcpip" stands for the
/// network being up (network-online.target), any other name for that unit.
struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string description;
    std::vector<std::string> dependencies;
    /// The program (absolute path) and its arguments.
    std::vector<std::string> command;
    /// The account to run as; the service manager's own (root) when absent.
    std::optional<std::string> user;
    StartType startType = StartType::Automatic;
};

/// The systemd unit of `definition`: `Type=notify`, so the service tells when it is ready.
/// Throws ValueError for a line break in any field, which would start a new unit setting.
std::string unitText(const ServiceDefinition& definition);

/// Where unit files and the options of each service live. Tests point both elsewhere through
/// DRAVO_SERVICE_UNIT_DIR and DRAVO_SERVICE_OPTION_DIR.
struct ServiceFolders {
    std::filesystem::path units = "/etc/systemd/system";
    std::filesystem::path options = "/etc/dravo/services";
    static ServiceFolders fromEnvironment();
};

/// The one layer between the service verbs and systemd. Registrations are unit files that this
/// class writes; everything else goes through `systemctl`, found on PATH and run without a
/// shell. systemd says nothing when a running unit is started or a stopped one stopped, so the
/// verbs check first and fail with ServiceError.
///
/// Options are named texts kept per service name in a file of their own, so that changing one
/// leaves the unit alone. Every file is replaced in one step: written beside, then renamed.
class ServiceManager {
public:
    explicit ServiceManager(ServiceFolders folders = ServiceFolders::fromEnvironment());

    /// Writes the unit (replacing any earlier one only once the new one is complete), reloads
    /// systemd and enables or disables the unit by its start type. On a failure the earlier
    /// registration stays as it was.
    void install(const ServiceDefinition& definition);
    /// Disables and deletes the unit and its options. ServiceError when it is not installed.
    void remove(const std::string& name);
    /// ServiceError when not installed or already running.
    void start(const std::string& name);
    /// Asks for the stop without waiting for it. ServiceError when not installed or not
    /// running.
    void stop(const std::string& name);
    /// Stops the service if it runs and starts it again. ServiceError when not installed.
    void restart(const std::string& name);

    bool installed(const std::string& name) const;
    bool running(const std::string& name) const;

    /// Stores `value` under `option` for the service `name`, replacing an earlier value.
    void setOption(const std::string& name, const std::string& option, const std::string& value);
    /// The stored value, or nothing.
    std::optional<std::string> option(const std::string& name, const std::string& option) const;

    std::filesystem::path unitPath(const std::string& name) const;
    std::filesystem::path optionPath(const std::string& name) const;

private:
    ServiceFolders folders_;
};

/// A verb that cannot be carried out (not installed, already running, systemctl failed).
class ServiceError : public base::Error {
public:
    using base::Error::Error;
};

/// Runs `systemctl` with `arguments`; throws ServiceError naming the command when it fails.
void systemctl(const std::vector<std::string>& arguments);

} // namespace dravo::ops
