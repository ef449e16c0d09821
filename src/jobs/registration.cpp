#include "jobs/registration.h"

#include "base/registry.h"
#include "jobs/job_production.h"
#include "jobs/printers_handlers.h"
#include "jobs/submit_handlers.h"
#include "web/request_handler.h"

namespace dravo::jobs {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("printer.RegisterPrinterHandler",
                                 handlerFactory<RegisterPrinterHandler>());
    registry.add<HandlerFactory>("jobqueue.ProduceHandler", handlerFactory<ProduceHandler>());
    registerSubmitHandlers(registry);
}

} // namespace dravo::jobs
