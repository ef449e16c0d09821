#include "app/local_printer_device.h"

#include "base/config.h"
#include "base/registry.h"
#include "devices/local/local_printer.h"
#include "jobs/job_store.h"
#include "jobs/printers.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "web/application.h"

namespace dravo::app {

namespace {

// Holds the device while it is in the job store: the job store lets go of it first, so that
// no job reaches a device that is stopping.
class PluggedPrinter {
public:
    PluggedPrinter(std::shared_ptr<devices::LocalPrinter> printer, jobs::LocalTargets& targets,
                   std::string name)
        : printer_(std::move(printer)), targets_(targets), name_(std::move(name))
    {
        targets_.setPrinter(printer_);
    }
    PluggedPrinter(const PluggedPrinter&) = delete;
    PluggedPrinter& operator=(const PluggedPrinter&) = delete;
    ~PluggedPrinter()
    {
        try {
            targets_.setPrinter(nullptr);
            printer_->shutdown();
        } catch (...) {
            warnStopFailure(name_);
        }
    }

private:
    std::shared_ptr<devices::LocalPrinter> printer_;
    jobs::LocalTargets& targets_;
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
    auto plugged =
        std::make_shared<PluggedPrinter>(printer, services.get<jobs::LocalTargets>(), context.name);
    printer->scheduleStart();
    return plugged;
}

void registerLocalPrinter(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.localprinter.LocalPrinter", &makeLocalPrinter);
}

} // namespace dravo::app
