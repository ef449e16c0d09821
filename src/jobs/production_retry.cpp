#include "jobs/production_retry.h"

#include "base/log.h"
#include "jobs/job_production.h"
#include "jobs/job_store.h"

#include <algorithm>

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

} // namespace

ProductionRetry::ProductionRetry(JobStore& jobs, label::ParallelLabelGenerator& generator,
                                 net::EventLoop& loop, web::Executor executor, Pauses pauses)
    : jobs_(jobs), generator_(generator),
      passes_(
          loop, std::move(executor), {pauses.first, pauses.longest},
          [this] { return produceWaitingJobs(); }, "produce the jobs that wait for space")
{
    jobs_.onProductionWaiting([this](const std::string& id) { waitForSpace(id); });
}

ProductionRetry::~ProductionRetry()
{
    jobs_.onProductionWaiting({});
}

void ProductionRetry::waitForSpace(const std::string& id)
{
    {
        std::lock_guard lock(mutex_);
        if (std::find(waiting_.begin(), waiting_.end(), id) == waiting_.end())
            waiting_.push_back(id);
        if (!waitingSaid_) {
            waitingSaid_ = true;
            log().error("The disk is full: production of jobs waits for space, and goes on "
                        "once there is room");
        }
        log().debug("Job {} waits for space", id);
    }
    passes_.retryLater();
}

std::string ProductionRetry::nextJob()
{
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
        std::string id = std::move(waiting_.front());
        waiting_.pop_front();
        return id;
    }
    if (waitingSaid_) {
        waitingSaid_ = false;
        log().info("There is room on the disk again: the jobs that waited for it are produced");
    }
    return {};
}

bool ProductionRetry::produceWaitingJobs()
{
    for (std::string id = nextJob(); !id.empty(); id = nextJob()) {
        ProductionOutcome outcome = ProductionOutcome::NotDue;
        try {
            outcome = produceJob(jobs_, generator_, id, ProductionClaim::Unfinished);
        } catch (const std::exception&) {
            // Not for want of space, so no pass can mend it; the job keeps its status.
            log().exception("Job {} cannot be produced", id);
        }
        if (outcome == ProductionOutcome::WaitsForSpace) {
            // Still full: the job keeps its place before those that came after it.
            std::lock_guard lock(mutex_);
            if (std::find(waiting_.begin(), waiting_.end(), id) == waiting_.end())
                waiting_.push_front(std::move(id));
            return false;
        }
    }
    return true;
}

} // namespace dravo::jobs
