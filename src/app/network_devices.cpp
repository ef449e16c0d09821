/*
 * Enters network devices where the server finds them and takes them out again when their holder is
 * destroyed. A factory made by `networkDevice` builds the device from the setup given here and
 * returns the holder as an untyped shared pointer.
 */
#include "app/network_devices.h"

#include "base/registry.h"
#include "devices/device_directory.h"
#include "devices/null_device.h"
#include "production/label_devices.h"
#include "push/pub_sub.h"
#include "web/application.h"

namespace dravo::app {

EnteredDevice::EnteredDevice(std::shared_ptr<devices::ControllableFactory> device,
                             web::Application& app)
    : device_(std::move(device)), app_(app)
{
    if (auto* directory = app_.services().find<devices::DeviceDirectory>())
        directory->add(device_->name(), device_);
    // A device with neither a printer nor a raw converter cannot take labels, so it is listed in
    // the directory only.
    if (device_->printer() || device_->rawConverter())
        if (auto* labelDevices = app_.services().find<production::LabelDevices>())
            labelDevices->add(device_->name(), device_);
}

EnteredDevice::~EnteredDevice()
{
    try {
        // Runs for devices that were never entered here too, so the removal is by name without
        // asking first.
        if (auto* labelDevices = app_.services().find<production::LabelDevices>())
            labelDevices->remove(device_->name());
        if (auto* directory = app_.services().find<devices::DeviceDirectory>())
            directory->remove(device_->name());
        // Stopped last, when neither list hands the device out any more.
        device_->stopDevice();
    } catch (...) {
        warnStopFailure(device_->name());
    }
}

devices::DeviceSetup deviceSetup(const DeviceContext& context)
{
    // The publisher may be null, when the server provides none.
    return devices::DeviceSetup{context.loop, context.config, context.entry,
                                context.app.services().find<push::PubSub>(), context.name};
}

void registerNetworkDevices(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.nulldevice.NullDeviceFactory",
                                networkDevice<devices::NullDevice>());
}

} // namespace dravo::app
