#pragma once

#include "web/request_handler.h"

#include <string>

namespace dravo::web {
class TaskQueue;
}

namespace dravo::jobs {

class JobStore;

/// "/produce" (`id`): the production task that the job store queues for every "New" job. It
/// claims the job as "Creating", merges the job's data into its design through the label
/// generator, keeps the PDF as a blob and moves the job on: "Queued ESL" for shelf labels,
/// "Email" for a mailed job, "Queued" for a job with a printer, "Ready" otherwise. A failed
/// production ends in "Error" with the failure's text as a "text/plain" blob that `href`
/// names. A production that the server's stop ends (the generator terminated) leaves the job
/// "Creating", as a kill would, for `recoverJobs` at the next start.
///
/// Only the task queue (or another caller in this process, which knows the run id) may ask:
/// any other request changes nothing. The answer is an empty body whatever happened, and it is
/// never cached, so every request runs the task. GET is served as POST.
class ProduceHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;

private:
    void produceJob(const std::string& id);
};

/// Once per server start, when the devices have registered their printers: queues "/produce"
/// for every job still "New" and ends every job left "Creating" by the previous run in "Error"
/// with a report that says its production was interrupted. Nothing of this runs in the
/// previous run's task queue, which is gone with its process.
void recoverJobs(JobStore& jobs, web::TaskQueue& tasks);

} // namespace dravo::jobs
