#include "app/registration.h"

#include "app/route_tables.h"
#include "auth/registration.h"
#include "base/registry.h"
#include "web/registration.h"

namespace dravo::app {

void registerAll(base::Registry& registry)
{
    web::registerHandlers(registry);
    auth::registerHandlers(registry);
    registerRouteTables(registry);
}

} // namespace dravo::app
