#include "devices/device_directory.h"

#include <algorithm>

namespace dravo::devices {

void DeviceDirectory::add(std::string name, std::shared_ptr<Device> device)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.first == name; });
    entries_.emplace_back(std::move(name), std::move(device));
}

void DeviceDirectory::remove(std::string_view name)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.first == name; });
}

std::vector<DeviceDirectory::Entry> DeviceDirectory::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::shared_ptr<Device> DeviceDirectory::find(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.first == name; });
    return it == entries_.end() ? nullptr : it->second;
}

} // namespace dravo::devices
