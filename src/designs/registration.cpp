#include "designs/registration.h"

#include "designs/data_parser_handler.h"
#include "designs/xls_handlers.h"

namespace dravo::designs {

void registerHandlers(base::Registry& registry)
{
    registerDataParserHandler(registry);
    registerXlsHandlers(registry);
}

} // namespace dravo::designs
