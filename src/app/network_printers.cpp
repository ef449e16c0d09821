/*
 * Binds the dotted names of the network printer drivers to the functions that build them. Most
 * drivers need nothing but the common device setup and share the `networkDevice` template. The
 * Logopak line has a function of its own, because its constructor also takes the source of its
 * producers' dependencies.
 */
#include "app/network_printers.h"

#include "app/logopak_program.h"
#include "app/network_devices.h"
#include "base/registry.h"
#include "devices/lpr/persistent_sender.h"
#include "devices/lpr/senders.h"
#include "devices/markoprint/marko_printer.h"
#include "devices/zebra/zebra_printer.h"
#include "web/application.h"

namespace dravo::app {

namespace {

/// A Logopak line whose producers draw from the server's masters with the in-process converter.
std::shared_ptr<void> logopakPrinter(const DeviceContext& context)
{
    // The dependencies refer to the loop, the configuration and the services of the context, which
    // must therefore outlive the device. The masters, pre-production and cache have to be provided
    // before this runs.
    auto device = std::make_shared<devices::logopak::PrinterFactory>(
        deviceSetup(context),
        lineProducerDeps(context.loop, context.config, context.app.services()));
    // Begun before it is entered, so the directory and the label devices receive a line that has
    // begun, and a failure here leaves no entry behind.
    device->begin();
    return std::make_shared<EnteredDevice>(std::move(device), context.app);
}

} // namespace

void registerNetworkPrinters(base::Registry& registry)
{
    using namespace devices;
    // Registering builds no device: each call of the stored function with a context makes a new
    // one.
    registry.add<DeviceFactory>("standalone.lpr.LprFactory", networkDevice<lpr::LprFactory>());
    registry.add<DeviceFactory>("standalone.lpr.PrinterFactory2",
                                networkDevice<lpr::PrinterFactory2>());
    registry.add<DeviceFactory>("standalone.lpr.PrinterFactory3",
                                networkDevice<lpr::PrinterFactory3>());
    registry.add<DeviceFactory>("standalone.zebra.PrinterFactory",
                                networkDevice<zebra::PrinterFactory>());
    registry.add<DeviceFactory>("standalone.zebra.ZebraPrinterFactory2",
                                networkDevice<zebra::ZebraPrinterFactory2>());
    registry.add<DeviceFactory>("standalone.zebra.ZebraLprFactory",
                                networkDevice<zebra::ZebraLprFactory>());
    registry.add<DeviceFactory>("standalone.markoprint.MarkoPrinterFactory",
                                networkDevice<markoprint::MarkoPrinterFactory>());
    registry.add<DeviceFactory>("standalone.logopak.PrinterFactory", &logopakPrinter);
}

} // namespace dravo::app
