#include "production/registration.h"

#include "base/registry.h"

namespace dravo::production {

void registerHandlers(base::Registry& registry)
{
    (void)registry;
}

} // namespace dravo::production
