#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Config;
class Json;
} // namespace dravo::base

namespace dravo::net {
class EventLoop;
}

namespace dravo::web {
class Application;
}

namespace dravo::app {

/// What a device's entry point is given: the event loop, the configuration, the device's own
/// entry of `interfaces.devices`, the application and the device's name.
struct DeviceContext {
    net::EventLoop& loop;
    const base::Config& config;
    const base::Json& entry;
    web::Application& app;
    std::string name;
};

/// The entry point named by a device entry's `entryPoint`. Construction starts the device:
/// it connects at once, schedules its own start on the loop, or waits for its first job.
/// Destroying the object stops the device.
using DeviceFactory = std::function<std::shared_ptr<void>(const DeviceContext&)>;

/// Logs, as a warning, the exception being handled while the device `name` was stopped. For
/// the destructors of the holders that take a device in and out of the server: a destructor
/// must not throw, and a device that fails as it goes leaves nothing else undone.
void warnStopFailure(std::string_view name) noexcept;

/// The configured devices by name, in configuration order.
class DeviceTable {
public:
    void add(std::string name, std::shared_ptr<void> device)
    {
        devices_.emplace_back(std::move(name), std::move(device));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : devices_)
            out.push_back(entry.first);
        return out;
    }
    std::size_t size() const { return devices_.size(); }
    /// Stops every device, the last made first.
    void clear()
    {
        while (!devices_.empty())
            devices_.pop_back();
    }

private:
    std::vector<std::pair<std::string, std::shared_ptr<void>>> devices_;
};

} // namespace dravo::app
