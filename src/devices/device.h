#pragma once

#include <string>
#include <string_view>

namespace dravo::devices {

/// A device's state as its pages show it. Devices that do not connect over TCP use only
/// `Init`, `Active`, `Stopping` and `Stopped`.
enum class DeviceStatus { Init, Starting, Connected, Active, Error, Stopping, Stopped };

/// "Init", "Starting", "Connected", "Active", "Error", "Stopping" or "Stopped".
std::string_view statusText(DeviceStatus status);

/// What the device pages and the start sequence use of every configured device. A device
/// lives until the server stops; `startDevice` and `stopDevice` may be called from any thread
/// and return before the device has acted on them.
class Device {
public:
    virtual ~Device() = default;
    virtual DeviceStatus deviceStatus() const = 0;
    virtual void startDevice() = 0;
    virtual void stopDevice() = 0;
};

} // namespace dravo::devices
