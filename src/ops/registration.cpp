#include "ops/registration.h"

#include "base/registry.h"

namespace dravo::ops {

void registerHandlers(base::Registry& /*registry*/) {}

} // namespace dravo::ops
