#include "web/registration.h"

#include "base/registry.h"
#include "web/blob_handlers.h"
#include "web/form_handler.h"
#include "web/page_handlers.h"

namespace dravo::web {

void registerHandlers(base::Registry& registry)
{
    // The module of the page handlers exists from the start, so that its rows fail with the
    // missing handler's name rather than a missing module until each handler arrives.
    registry.addModule("base");
    registerBlobHandlers(registry);
    registerPageHandlers(registry);
    registerFormHandlers(registry);
}

} // namespace dravo::web
