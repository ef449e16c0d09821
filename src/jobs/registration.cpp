#include "jobs/registration.h"

#include "base/registry.h"
#include "jobs/esl_services.h"
#include "jobs/group_pages.h"
#include "jobs/job_production.h"
#include "jobs/printer_pages.h"
#include "jobs/printers_handlers.h"
#include "jobs/route_pages.h"
#include "jobs/split_mail.h"
#include "jobs/submit_handlers.h"
#include "jobs/upload_pages.h"
#include "web/request_handler.h"

namespace dravo::jobs {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("printer.RegisterPrinterHandler",
                                 handlerFactory<RegisterPrinterHandler>());
    registry.add<HandlerFactory>("printer.PrintersHandler", handlerFactory<PrintersHandler>());
    registry.add<HandlerFactory>("printer.PrinterListHandler",
                                 handlerFactory<PrinterListHandler>());
    registry.add<HandlerFactory>("printer.DeletePrinterHandler",
                                 handlerFactory<DeletePrinterHandler>());
    registry.add<HandlerFactory>("printer.AssignPrinterHandler",
                                 handlerFactory<AssignPrinterHandler>());
    registry.add<HandlerFactory>("printer.UnassignPrinterHandler",
                                 handlerFactory<UnassignPrinterHandler>());
    registry.add<HandlerFactory>("group.GroupListHandler", handlerFactory<GroupListHandler>());
    registry.add<HandlerFactory>("group.ShowGroupListHandler",
                                 handlerFactory<ShowGroupListHandler>());
    registry.add<HandlerFactory>("group.GroupHandler", handlerFactory<GroupHandler>());
    registry.add<HandlerFactory>("group.AddMemberHandler", handlerFactory<AddMemberHandler>());
    registry.add<HandlerFactory>("group.RemoveMemberHandler",
                                 handlerFactory<RemoveMemberHandler>());
    registry.add<HandlerFactory>("group.DeleteGroupHandler", handlerFactory<DeleteGroupHandler>());
    registry.add<HandlerFactory>("group.RouteListHandler", handlerFactory<RouteListHandler>());
    registry.add<HandlerFactory>("group.RouteHandler", handlerFactory<RouteHandler>());
    registry.add<HandlerFactory>("group.DeleteRouteHandler", handlerFactory<DeleteRouteHandler>());
    registry.add<HandlerFactory>("jobqueue.ProduceHandler", handlerFactory<ProduceHandler>());
    registry.add<HandlerFactory>("job.JobHandler", handlerFactory<JobHandler>());
    registry.add<HandlerFactory>("job.JobTargetHandler", handlerFactory<JobTargetHandler>());
    registry.add<HandlerFactory>("job.PrintDataHandler", handlerFactory<PrintDataHandler>());
    registerSubmitHandlers(registry);
    registerEslServices(registry);
    registerSplitMailHandlers(registry);
}

} // namespace dravo::jobs
