#include "ops/registration.h"

#include "base/registry.h"
#include "ops/backup_pages.h"
#include "ops/browser_start.h"
#include "ops/client_log.h"
#include "ops/cron_handler.h"
#include "ops/embedded_browser.h"
#include "ops/init_file.h"
#include "ops/remote_shell.h"
#include "ops/reorg.h"
#include "ops/restart_handler.h"
#include "ops/statistic_pages.h"
#include "ops/temp_reorg.h"

namespace dravo::ops {

void registerHandlers(base::Registry& registry)
{
    registerCron(registry);
    registerClientLog(registry);
    registerBrowserStart(registry);
    registerEmbeddedBrowser(registry);
    registerRestart(registry);
    registerBackupPages(registry);
    registerRemoteShell(registry);
    registerInit(registry);
    registerReorg(registry);
    registerTempReorg(registry);
    registerStatistics(registry);
}

} // namespace dravo::ops
