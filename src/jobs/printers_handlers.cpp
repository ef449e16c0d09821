#include "jobs/printers_handlers.h"

#include "jobs/printers.h"
#include "store/database.h"

namespace dravo::jobs {

base::Json RegisterPrinterHandler::process()
{
    const std::string id = request().get("id");
    PrinterEntry entry;
    entry.device = request().get("device");
    entry.description = request().get("description");
    entry.deviceType = request().get("deviceType");
    RegisterPrinters(service<store::Database>(), service<PendingJobs>(), {{id, entry}},
                     grant->user);
    return id;
}

} // namespace dravo::jobs
