#pragma once

#include "ops/service_host.h"
#include "ops/service_manager.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::ops {

/// `path` in the form the option "config" keeps: "." segments and repeated "/" dropped, ".."
/// folded into the segment before it (a leading ".." stays), no trailing "/"; "" becomes ".".
/// A relative path stays relative.
std::string normalisedConfigPath(std::string_view path);

/// The absolute path of the running program.
std::string ownExecutable();

/// The verbs of the server's service, on one service manager.
class ServerService {
public:
    ServerService(const ServiceIdentity& identity, ServiceManager& manager)
        : identity_(identity), manager_(manager)
    {
    }

    /// Registers `executable service` under the identity, replacing an earlier registration
    /// in one step, and stores the options as `configure` does. `startType` is "automatic" or
    /// "manual". A password is never needed by systemd, so none is taken.
    void install(const std::string& executable, const std::string& configPath,
                 const std::optional<std::string>& user, std::string_view startType);
    /// Stores "directory" (the current folder) and "config" (`configPath` normalised); the
    /// registration itself stays as it is.
    void configure(const std::string& configPath);
    void start() { manager_.start(identity_.shortName); }
    void stop() { manager_.stop(identity_.shortName); }
    void remove() { manager_.remove(identity_.shortName); }

private:
    const ServiceIdentity& identity_;
    ServiceManager& manager_;
};

} // namespace dravo::ops
