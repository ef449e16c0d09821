#include "jobs/printers.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "records/printer.h"
#include "store/model.h"
#include "web/services.h"

#include <algorithm>

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("printer");
}

std::optional<std::string> textMember(const base::Json& entry, std::string_view key)
{
    const base::Json* value = entry.isObject() ? entry.members().find(key) : nullptr;
    if (value && value->isText())
        return value->text();
    return std::nullopt;
}

const std::string& required(const std::string& id, const std::optional<std::string>& value,
                            std::string_view key)
{
    if (!value)
        throw base::KeyError("printer \"" + id + "\" is registered without " + std::string(key));
    return *value;
}

void createPrinter(store::Database& db, const std::string& id, const PrinterEntry& entry,
                   const std::optional<std::string>& owner)
{
    records::Printer printer = records::Printer::make(id);
    printer.name = required(id, entry.device, "device");
    printer.description = required(id, entry.description, "description");
    printer.deviceType = required(id, entry.deviceType, "deviceType");
    printer.deviceAddress = entry.deviceAddress;
    printer.owner = owner;
    store::put(db, printer);
    log().info("Registered printer {} ({})", id, *printer.deviceType);
}

bool restartable(const std::optional<std::string>& status)
{
    return status && std::find(restartableJobs.begin(), restartableJobs.end(), *status) !=
                         restartableJobs.end();
}

} // namespace

PrinterEntries printerEntries(const base::Json& printers)
{
    if (!printers.isObject())
        throw base::ValueError("printers must be a JSON object of printer id and entry");
    PrinterEntries entries;
    for (const auto& [id, entry] : printers.members())
        entries.emplace_back(
            id, PrinterEntry{textMember(entry, "device"), textMember(entry, "description"),
                             textMember(entry, "deviceType"), textMember(entry, "deviceAddress")});
    return entries;
}

void RegisterPrinters(store::Database& db, PendingJobs& jobs, const PrinterEntries& printers,
                      const std::optional<std::string>& owner)
{
    for (const auto& [id, entry] : printers) {
        // The first registration fixes a printer; only assignment changes its owner later.
        if (!store::getByKeyName<records::Printer>(db, id))
            createPrinter(db, id, entry, owner);
        for (const PendingJobs::Job& job : jobs.jobsFor(id))
            if (restartable(job.status))
                jobs.requeue(job.id);
    }
}

void registerReportedPrinters(web::Services& services, const base::Json& printers)
{
    RegisterPrinters(services.get<store::Database>(), services.get<PendingJobs>(),
                     printerEntries(printers));
}

} // namespace dravo::jobs
