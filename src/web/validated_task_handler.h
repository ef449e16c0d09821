#pragma once

#include "web/request_handler.h"

namespace dravo::web {

/// The base of internal task handlers, the targets of the task queue and of periodic URLs. A
/// request runs `process` only when its parameter `runId` is this process's run id, which never
/// leaves the process; any other request is logged as "Invalid runId" and does nothing. A failure
/// inside `process` is logged as "Validated request". Either way the answer is an empty 200,
/// which is all the task queue and the periodic runner look at. GET is served as POST.
///
/// A request from a connection that comes with a body but without the run id in its query is
/// refused with 403 before any of the body is read: nobody from outside makes the server take
/// in a body for nothing.
/// Refuses `request`, whose body is still to come, with 403 in words unless its query carries
/// this process's run id. For `RequestHandler::checkHead` of the routes that need one.
void refuseWithoutRunId(const Services& services, const Request& request);

class ValidatedTaskHandler : public RequestHandler {
protected:
    void checkHead(const RouteArgs& args) override;
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override;

    /// The task's work. Reads its parameters from `request()`.
    virtual void process() = 0;
};

} // namespace dravo::web
