#include "web/form_handler.h"

#include "base/registry.h"
#include "form/sample_forms.h"
#include "web/request_handler.h"

namespace dravo::web {

void FormHandler::get(const RouteArgs&)
{
    if (!ensureLogin())
        return;
    response().setContentType("application/json");
    response().write(form::sample::fieldCommandJson());
}

void registerFormHandlers(base::Registry& registry)
{
    registry.add<HandlerFactory>("form.FormHandler", handlerFactory<FormHandler>());
}

} // namespace dravo::web
