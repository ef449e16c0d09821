#include "jobs/registration.h"

#include "base/registry.h"
#include "jobs/printers_handlers.h"
#include "web/request_handler.h"

namespace dravo::jobs {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("printer.RegisterPrinterHandler",
                                 handlerFactory<RegisterPrinterHandler>());
}

} // namespace dravo::jobs
