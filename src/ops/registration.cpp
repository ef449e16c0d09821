#include "ops/registration.h"

#include "base/registry.h"
#include "ops/cron_handler.h"

namespace dravo::ops {

void registerHandlers(base::Registry& /*registry*/) {}

} // namespace dravo::ops
