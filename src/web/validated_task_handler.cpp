#include "web/validated_task_handler.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"

namespace dravo::web {

void refuseWithoutRunId(const Services& services, const Request& request)
{
    if (base::isRunId(request.get("runId"), services.get<base::Config>().runId()))
        return;
    base::logger("validate")
        .info("Invalid runId; {} {} refused before its body", request.method(), request.path());
    throw HttpError(403, translated(services, request,
                                    "This address does the server's own work and takes no "
                                    "data from outside."));
}

void ValidatedTaskHandler::checkHead(const RouteArgs&)
{
    refuseWithoutRunId(services(), request());
}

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
