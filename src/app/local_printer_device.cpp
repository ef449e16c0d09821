/*
 * Makes the machine's print queues available as the job store's local printer for as long as the
 * caller keeps the returned pointer. The factory gathers the services the device works with, makes
 * it and wraps it in a holder, which sets it as printer target and lists it in the device
 * directory. The start is scheduled last. Destruction goes the other way: off the list, out of the
 * job targets, then shut down.
 */
#include "app/local_printer_device.h"

#include "base/config.h"
#include "base/registry.h"
#include "devices/device_directory.h"
#include "devices/local/local_printer.h"
#include "jobs/job_store.h"
#include "jobs/printers.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "web/application.h"

namespace dravo::app {

namespace {

// Holds the device while it is in the job store and the device list under its entry's name:
// both let go of it first, so that no job reaches a device that is stopping.
class PluggedPrinter {
public:
    PluggedPrinter(std::shared_ptr<devices::LocalPrinter> printer, web::Application& app,
                   std::string name)
        : printer_(std::move(printer)), app_(app), name_(std::move(name))
    {
        app_.services().get<jobs::LocalTargets>().setPrinter(printer_);
        if (auto* directory = app_.services().find<devices::DeviceDirectory>())
            directory->add(name_, printer_);
    }
    // Not copyable, because the destructor of a copy would unplug and shut down a printer that the
    // other still holds.
    PluggedPrinter(const PluggedPrinter&) = delete;
    PluggedPrinter& operator=(const PluggedPrinter&) = delete;
    ~PluggedPrinter()
    {
        // Nothing may leave a destructor, so a failure in any of these steps ends in a warning
        // under the entry's name.
        try {
            if (auto* directory = app_.services().find<devices::DeviceDirectory>())
                directory->remove(name_);
            app_.services().get<jobs::LocalTargets>().setPrinter(nullptr);
            // Shut down explicitly, since other owners of the shared pointer could keep the object
            // alive after this holder is gone.
            printer_->shutdown();
        } catch (...) {
            warnStopFailure(name_);
        }
    }

private:
    std::shared_ptr<devices::LocalPrinter> printer_;
    web::Application& app_;
    std::string name_;
};

} // namespace

std::shared_ptr<void> makeLocalPrinter(const DeviceContext& context)
{
    web::Services& services = context.app.services();
    auto printer = std::make_shared<devices::LocalPrinter>(
        devices::LocalPrinter::Services{context.loop, context.app, services.get<store::Database>(),
                                        services.get<store::BlobStore>(),
                                        services.get<jobs::PendingJobs>(), devices::cupsSpooler()},
        context.entry, context.config.text("user.PRINTER_NAME_KEY", ""));
    // If plugging in throws, the start below is never scheduled.
    auto plugged = std::make_shared<PluggedPrinter>(printer, context.app, context.name);
    printer->scheduleStart();
    return plugged;
}

void registerLocalPrinter(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.localprinter.LocalPrinter", &makeLocalPrinter);
}

} // namespace dravo::app
