#include "designs/registration.h"

#include "base/registry.h"
#include "designs/data_parser_handler.h"
#include "designs/xls_handlers.h"
#include "web/request_handler.h"

namespace dravo::designs {

void registerHandlers(base::Registry& registry)
{
    registerDataParserHandler(registry);
    registerXlsHandlers(registry);
}

} // namespace dravo::designs
