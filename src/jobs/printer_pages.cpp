/*
 * Serves the stored printers as page values and as a JSON list, and deletes them or changes their
 * owner from posts. The handlers share only the database: each post loads one printer by its key,
 * writes or removes it, then redirects to the page that shows the result.
 */
#include "jobs/printer_pages.h"

#include "records/printer.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

using records::Printer;

// An unset field becomes a default Json value while an empty string stays a string, so the two
// remain distinct and each entry keeps all its keys.
base::Json text(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

/// Stores the printer `printerId` with `owner`, when there is one.
void setOwner(store::Database& db, const std::string& printerId, const std::string& owner)
{
    // The whole record is loaded and put back, so its other fields survive; an unknown id creates
    // no printer.
    if (std::optional<Printer> p = store::getByKeyName<Printer>(db, printerId)) {
        p->owner = owner;
        store::put(db, *p);
    }
}

} // namespace

bool PrintersHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::Json printers = base::Json::array();
    for (const Printer& p : store::Query<Printer>(service<store::Database>()).all())
        printers.push(base::JsonObject{
            {"id", text(p.id)},
            {"name", text(p.name)},
            {"description", text(p.description)},
            {"timestamp", p.timestamp ? base::Json(p.timestamp->toSecondsText()) : base::Json()},
            {"owner", text(p.owner)},
            {"deviceType", text(p.deviceType)},
            {"deviceAddress", text(p.deviceAddress)}});
    template_values["printers"] = std::move(printers);
    return true;
}

bool DeletePrinterHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    // Without such a printer nothing is removed and the redirect still follows, so posting a
    // deletion twice ends on the same page.
    if (std::optional<Printer> p = store::getByKeyName<Printer>(db, request().get("id")))
        store::remove(db, *p);
    response().redirect("/printers");
    return false;
}

bool AssignPrinterHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    // "id" is the group here, not the printer: id "g1" with printer "p7" makes "g1" the owner of
    // p7 and returns to "/group?id=g1".
    const std::string id = request().get("id");
    setOwner(service<store::Database>(), request().get("printer"), id);
    response().redirect(groupPage(id));
    return false;
}

bool UnassignPrinterHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const std::string id = request().get("id");
    // Leaves the owner an empty string, not unset, so the printers page then gets "" for it.
    setOwner(service<store::Database>(), request().get("printer"), "");
    response().redirect(groupPage(id));
    return false;
}

// Leaves out owner and deviceAddress, which the printers page does get; without printers the
// answer is an empty array.
base::Json PrinterListHandler::proc()
{
    base::Json printers = base::Json::array();
    for (const Printer& p : store::Query<Printer>(service<store::Database>()).all())
        printers.push(base::JsonObject{
            {"id", text(p.id)},
            {"name", text(p.name)},
            {"description", text(p.description)},
            {"timestamp", p.timestamp ? base::Json(p.timestamp->toSecondsText()) : base::Json()},
            {"deviceType", text(p.deviceType)}});
    return printers;
}

} // namespace dravo::jobs
