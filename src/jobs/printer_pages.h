#pragma once

#include "jobs/page_redirects.h"
#include "web/json_request_handler.h"

namespace dravo::jobs {

/// "/printers": every registered printer ("printers.html", `printers`), in the store's order.
class PrintersHandler : public web::UserRequestHandler {
public:
    PrintersHandler()
    {
        templateName = "printers.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
};

/// "/deletePrinter" (`id`), by GET or POST: deletes the printer; its jobs keep their target,
/// and the printer comes back with its next registration.
class DeletePrinterHandler : public web::UserRequestHandler {
protected:
    bool prepare() override;
};

/// "/assignPrinter" (`id` a group, `printer`): gives the printer to the group and returns to
/// the group's page. The group id is not looked up.
class AssignPrinterHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

/// "/unassignPrinter" (`id` a group, `printer`): the printer belongs to nobody ("") again,
/// whoever held it; `id` only names the page to return to.
class UnassignPrinterHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

/// "/printerList": every printer as JSON (`id`, `name`, `description`, `timestamp` as
/// "YYYY-MM-DD HH:MM:SS", `deviceType`). No sign-in, answered to callers of any origin, and
/// never from the page cache, so that a registration or deletion shows at once.
class PrinterListHandler : public web::JsonRequestHandler {
public:
    PrinterListHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

} // namespace dravo::jobs
