#include "web/validated_task_handler.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"

namespace dravo::web {

void ValidatedTaskHandler::get(const RouteArgs& args)
{
    post(args);
}

void ValidatedTaskHandler::post(const RouteArgs&)
{
    const std::string& runId = service<base::Config>().runId();
    std::optional<std::string> given = request().find("runId");
    if (runId.empty() || !given || !base::constantTimeEqual(*given, runId)) {
        base::logger("qlxtask").info("Invalid runId");
        response().setStatus(403);
        response().clear();
        return;
    }
    try {
        process();
    } catch (...) {
        base::logger("qlxtask").exception("Validated request");
        response().setStatus(500);
        response().clear();
        return;
    }
    response().clear();
}

} // namespace dravo::web
