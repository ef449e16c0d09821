#pragma once

#include "web/request_handler.h"

namespace dravo::web {

/// The base of internal task handlers, the targets of the task queue and of periodic URLs. A
/// request runs `process` only when its parameter `runId` is this process's run id, which never
/// leaves the process; any other request is logged as "Invalid runId" and does nothing. A failure
/// inside `process` is logged as "Validated request". Either way the answer is an empty 200,
/// which is all the task queue and the periodic runner look at. GET is served as POST.
class ValidatedTaskHandler : public RequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override;

    /// The task's work. Reads its parameters from `request()`.
    virtual void process() = 0;
};

} // namespace dravo::web
