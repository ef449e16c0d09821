#include "production/label_devices.h"

namespace dravo::production {

void LabelDevices::add(const std::string& name, std::shared_ptr<LabelDevice> device)
{
    const std::lock_guard lock(mutex_);
    devices_[name] = std::move(device);
}

void LabelDevices::remove(const std::string& name)
{
    const std::lock_guard lock(mutex_);
    devices_.erase(name);
}

std::vector<std::string> LabelDevices::printerNames() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, device] : devices_)
        if (device->printer())
            names.push_back(name);
    return names;
}

std::vector<std::string> LabelDevices::reachablePrinterNames() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, device] : devices_)
        if (device->printer() && device->reachable())
            names.push_back(name);
    return names;
}

std::shared_ptr<LabelDevice> LabelDevices::find(std::string_view name) const
{
    const std::lock_guard lock(mutex_);
    const auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second;
}

} // namespace dravo::production
