#include "ops/registration.h"

#include "base/registry.h"
#include "ops/backup_pages.h"

namespace dravo::ops {

void registerHandlers(base::Registry& registry)
{
    registerBackupPages(registry);
}

} // namespace dravo::ops
