#pragma once

#include "web/request_handler.h"

#include <string>

namespace dravo::label {
class ParallelLabelGenerator;
}
namespace dravo::jobs {

class JobStore;

/// The jobs that a production takes on.
enum class ProductionClaim {
    /// Every job but a "Deleted" one, as `JobProduction` asks: a job produced already is produced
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

/// Produces job `id` as `JobProduction` does, holding the job's production claim in the job store
/// throughout. Failures of the production end the job in "Error"; what escapes (a failure of
/// the claiming write, or of writing that "Error") reaches the caller and leaves the job as it
/// was last stored.
ProductionOutcome produceJob(JobStore& jobs, label::ParallelLabelGenerator& generator,
                             const std::string& id, ProductionClaim claim);

/// The production step of one server, which the job store queues on the task queue for every
/// "New" job and "/produce" calls for a caller in this process. It claims the job as
/// "Creating", merges the job's data into its design through the label generator, keeps the
/// PDF as a blob and moves the job on to its destination (`destinationOf`). A failed production
/// ends in "Error" with the failure's text as a "text/plain" blob that `href` names; so does a
/// visitor's job whose PDF would pass the visitors' space, which keeps none. A production that
/// finds the disk full keeps no report: the job waits, through the job store's hook, to be
/// produced again once there is room. One that the server's stop ends leaves the job
/// "Creating" for `recoverJobs` at the next start.
///
/// `produce` runs on a task thread, which must survive anything: nothing escapes it. What
/// escapes the production is logged as "ProduceHandler", and the job keeps the status last
/// stored. Safe to call from any thread; the store and the generator must outlive it.
class JobProduction {
public:
    JobProduction(JobStore& jobs, label::ParallelLabelGenerator& generator)
        : jobs_(jobs), generator_(generator)
    {
    }

    /// Produces job `id` (`ProductionClaim::Any`); an empty or unknown id does nothing.
    void produce(const std::string& id) const;

private:
    JobStore& jobs_;
    label::ParallelLabelGenerator& generator_;
};

/// "/produce" (`id`): the route for callers outside the job store, which calls
/// `JobProduction::produce` with the job's id. Only a caller in this process, which knows the
/// run id, may ask: any other request changes nothing. The answer is an empty body whatever
/// happened, and it is never cached, so every request runs the step. GET is served as POST.
class ProduceHandler : public web::RequestHandler {
protected:
    void checkHead(const web::RouteArgs& args) override;
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// Once per server start, when the devices have registered their printers: queues the
/// production of every job still "New" and ends every job left "Creating" by the previous run
/// in "Error" with a report that says its production was interrupted. Nothing of this runs in
/// the previous run's task queue, which is gone with its process.
void recoverJobs(JobStore& jobs);

} // namespace dravo::jobs
