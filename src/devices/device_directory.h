#pragma once

#include "devices/device.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::devices {

/// The running devices that can be started and stopped, by configured name in configuration
/// order: what the device pages list. Devices enter when they start and leave when they stop;
/// any thread may read.
class DeviceDirectory {
public:
    using Entry = std::pair<std::string, std::shared_ptr<Device>>;

    void add(std::string name, std::shared_ptr<Device> device);
    void remove(std::string_view name);
    std::vector<Entry> entries() const;
    /// The device entered under `name`, or null.
    std::shared_ptr<Device> find(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace dravo::devices
