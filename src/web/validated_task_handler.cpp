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
    if (!base::isRunId(request().get("runId"), service<base::Config>().runId())) {
        base::logger("validate").info("Invalid runId");
    } else {
        try {
            process();
        } catch (...) {
            base::logger("validate").exception("Validated request");
        }
    }
    // The answer is empty and successful whatever happened: the log tells what went wrong, and
    // a caller from outside learns nothing of the run id or the task's failure.
    response().setStatus(200);
    response().clear();
}

} // namespace dravo::web
