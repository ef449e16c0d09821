#include "app/registration.h"

#include "app/local_esl_device.h"
#include "app/local_printer_device.h"
#include "app/network_devices.h"
#include "app/network_printers.h"
#include "app/push_program.h"
#include "app/route_tables.h"
#include "app/uhlmann_device.h"
#include "app/watched_folder_device.h"
#include "auth/registration.h"
#include "base/registry.h"
#include "designs/registration.h"
#include "designs/script_verification.h"
#include "devices/device_pages.h"
#include "jobs/job_list.h"
#include "jobs/job_services.h"
#include "jobs/printers.h"
#include "jobs/registration.h"
#include "ops/registration.h"
#include "production/registration.h"
#include "push/log_publishing_handler.h"
#include "push/log_views.h"
#include "push/relay_receiver.h"
#include "shelf/registration.h"
#include "web/registration.h"
#include "wiki/wiki_handlers.h"

namespace dravo::app {

void registerAll(base::Registry& registry)
{
    web::registerHandlers(registry);
    auth::registerHandlers(registry);
    designs::registerHandlers(registry);
    jobs::registerHandlers(registry);
    production::registerHandlers(registry);
    shelf::registerHandlers(registry);
    ops::registerHandlers(registry);
    registry.add<PrinterRegistration>(PushProgram::registerPrintersHook,
                                      &jobs::registerReportedPrinters);
    push::registerPushHandlers(registry);
    push::registerLogPublishingHandler();
    push::registerLogViews(registry);
    designs::registerScriptVerification(registry);
    jobs::registerJobListHandlers(registry);
    jobs::registerJobServices(registry);
    registerLocalPrinter(registry);
    registerLocalEsl(registry);
    registerNetworkDevices(registry);
    registerNetworkPrinters(registry);
    registerUhlmannDevice(registry);
    registerWatchedFolder(registry);
    devices::registerDevicePages(registry);
    wiki::registerHandlers(registry);
    registerRouteTables(registry);
}

} // namespace dravo::app
