#include "ops/server_service.h"

#include "base/error.h"

#include <filesystem>
#include <unistd.h>

namespace dravo::ops {

std::string normalisedConfigPath(std::string_view path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal.empty() ? "." : normal;
}

std::string ownExecutable()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw base::SystemError("cannot tell where this program lives: " + ec.message());
    return self.string();
}

void ServerService::install(const std::string& executable, const std::string& configPath,
                            const std::optional<std::string>& user, std::string_view startType)
{
    ServiceDefinition definition;
    definition.name = identity_.shortName;
    definition.displayName = identity_.displayName;
    definition.description = identity_.description;
    definition.dependencies = identity_.dependencies;
    // The configuration reaches the service through its option, not its command line.
    definition.command = {executable, "service"};
    definition.user = user;
    definition.startType = startType == "automatic" ? StartType::Automatic : StartType::Manual;
    manager_.install(definition);
    configure(configPath);
}

void ServerService::configure(const std::string& configPath)
{
    manager_.setOption(identity_.shortName, "directory", std::filesystem::current_path().string());
    manager_.setOption(identity_.shortName, "config", normalisedConfigPath(configPath));
}

} // namespace dravo::ops
