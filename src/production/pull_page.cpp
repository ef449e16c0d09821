#include "production/pull_page.h"

#include "base/registry.h"
#include "web/request_handler.h"

namespace dravo::production {

PullHandler::PullHandler()
{
    templateName = "pull.html";
    cacheable = false;
}

bool PullHandler::prepare()
{
    if (!UserRequestHandler::prepare() || !userId)
        return false;
    template_values["id"] = request().get("id");
    template_values["data"] = "<test/>";
    return true;
}

void registerPullHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("pull.PullHandler", web::handlerFactory<PullHandler>());
}

} // namespace dravo::production
