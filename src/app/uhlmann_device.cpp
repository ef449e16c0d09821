#include "app/uhlmann_device.h"

#include "app/network_devices.h"
#include "base/registry.h"
#include "devices/uhlmann/uhlmann_factory.h"

namespace dravo::app {

namespace {

// Unlike the printers, the adapter needs the application: its provisioning calls go there.
std::shared_ptr<void> makeUhlmannDevice(const DeviceContext& context)
{
    return std::make_shared<EnteredDevice>(
        devices::uhlmann::UhlmannFactory::make(deviceSetup(context), context.app), context.app);
}

} // namespace

void registerUhlmannDevice(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.uhlmann.UhlmannFactory", &makeUhlmannDevice);
}

} // namespace dravo::app
