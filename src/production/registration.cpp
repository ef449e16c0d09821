#include "production/registration.h"

#include "base/registry.h"
#include "production/master_handlers.h"
#include "production/print_label_handler.h"
#include "production/provisioning.h"
#include "production/pull_page.h"
#include "production/vform_handlers.h"
#include "production/vform_json_handler.h"
#include "production/vision_handlers.h"

namespace dravo::production {

void registerHandlers(base::Registry& registry)
{
    registerVformHandlers(registry);
    registerVformJsonHandler(registry);
    registerPrintLabelHandler(registry);
    registerMasterHandlers(registry);
    registerVisionHandlers(registry);
    registerProvisioningHandler(registry);
    registerPullHandler(registry);
}

} // namespace dravo::production
