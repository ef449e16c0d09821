#include "app/network_printers.h"

#include "app/network_devices.h"
#include "base/registry.h"
#include "devices/lpr/persistent_sender.h"
#include "devices/lpr/senders.h"
#include "devices/markoprint/marko_printer.h"
#include "devices/zebra/zebra_printer.h"

namespace dravo::app {

void registerNetworkPrinters(base::Registry& registry)
{
    using namespace devices;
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
}

} // namespace dravo::app
