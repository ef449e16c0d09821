#include "ops/registration.h"

#include "base/registry.h"
#include "ops/backup_pages.h"
#include "ops/remote_shell.h"

namespace dravo::ops {

void registerHandlers(base::Registry& registry)
{
    registerBackupPages(registry);
    registerRemoteShell(registry);
}

} // namespace dravo::ops
