#pragma once

#include "app/device_table.h"
#include "devices/controllable_factory.h"

#include <string>

namespace dravo::base {
class Registry;
}
namespace dravo::devices {
class DeviceDirectory;
}

namespace dravo::app {

/// Keeps a network device entered where the server reaches it: in the device pages'
/// directory, and, when it prints, in the label devices of "/printLabel". Destroying it takes
/// the device out of both and stops it.
class EnteredDevice {
public:
    EnteredDevice(std::shared_ptr<devices::ControllableFactory> device, web::Application& app);
    ~EnteredDevice();
    EnteredDevice(const EnteredDevice&) = delete;
    EnteredDevice& operator=(const EnteredDevice&) = delete;

private:
    std::shared_ptr<devices::ControllableFactory> device_;
    web::Application& app_;
};

/// The setup of a device made from `context`.
devices::DeviceSetup deviceSetup(const DeviceContext& context);

/// The entry point that builds a device of class D, derived from `ControllableFactory`.
template <class D>
DeviceFactory networkDevice()
{
    return [](const DeviceContext& context) -> std::shared_ptr<void> {
        return std::make_shared<EnteredDevice>(devices::makeDevice<D>(deviceSetup(context)),
                                               context.app);
    };
}

/// Enters the entry points of the network devices under their dotted names.
void registerNetworkDevices(base::Registry& registry);

} // namespace dravo::app
