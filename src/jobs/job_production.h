#pragma once

#include "web/request_handler.h"

#include <string>

namespace dravo::label {
class ParallelLabelGenerator;
}
namespace dravo::web {
class TaskQueue;
}

namespace dravo::jobs {

class JobStore;

/// The jobs that a production takes on.
enum class ProductionClaim {
    /// Every job but a "Deleted" one, as "/produce" asks: a job produced already is produced
    /// anew.
    Any,
    /// Only a job that is still "New", or was left "Creating" by a production of this process
    /// that found the disk full: the job has not been produced yet.
    Unfinished,
};

/// What became of one production.
enum class ProductionOutcome {
    /// The job is stored with its PDF and moved on, or it ended in "Error".
    Finished,
    /// There was nothing to do: no such job, one that the claim does not take, or one that
    /// another thread of this process is producing right now.
    NotDue,
    /// A write found the disk full before the job was stored with its PDF. The job keeps the
    /// status it had then ("New" or "Creating") and nothing of the production is kept, so
    /// producing it again once there is room produces it once.
    WaitsForSpace,
    /// The server's stop ended the production past its grace (the generator was terminated).
    /// The job stays "Creating", as a kill leaves it, and the next start reports it interrupted.
    Interrupted,
};

/// Produces job `id` as "/produce" does, holding the job's production claim in the job store
/// throughout. Failures of the production end the job in "Error"; what escapes (a failure of
/// the claiming write, or of writing that "Error") reaches the caller and leaves the job as it
/// was last stored.
ProductionOutcome produceJob(JobStore& jobs, label::ParallelLabelGenerator& generator,
                             const std::string& id, ProductionClaim claim);

/// "/produce" (`id`): the production task that the job store queues for every "New" job. It
/// claims the job as "Creating", merges the job's data into its design through the label
/// generator, keeps the PDF as a blob and moves the job on: "Queued ESL" for shelf labels,
/// "Email" for a mailed job, "Queued" for a job with a printer, "Ready" otherwise. A failed
/// production ends in "Error" with the failure's text as a "text/plain" blob that `href`
/// names. A production that finds the disk full keeps no report: the job waits, through the job
/// store's hook, to be produced again once there is room. One that the server's stop ends
/// leaves the job "Creating" for `recoverJobs` at the next start.
///
/// Only the task queue (or another caller in this process, which knows the run id) may ask:
/// any other request changes nothing. The answer is an empty body whatever happened, and it is
/// never cached, so every request runs the task. GET is served as POST.
class ProduceHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// Once per server start, when the devices have registered their printers: queues "/produce"
/// for every job still "New" and ends every job left "Creating" by the previous run in "Error"
/// with a report that says its production was interrupted. Nothing of this runs in the
/// previous run's task queue, which is gone with its process.
void recoverJobs(JobStore& jobs, web::TaskQueue& tasks);

} // namespace dravo::jobs
