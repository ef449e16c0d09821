#include "designs/registration.h"

#include "base/registry.h"
#include "web/request_handler.h"

namespace dravo::designs {

void registerHandlers(base::Registry& registry)
{
    (void)registry;
}

} // namespace dravo::designs
