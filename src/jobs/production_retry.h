#pragma once

#include "jobs/retry_passes.h"
#include "web/application.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace dravo::label {
class ParallelLabelGenerator;
}

namespace dravo::jobs {

class JobStore;

/// Produces again the jobs whose production found the disk full, until each is produced or
/// deleted. A pass produces the waiting jobs one after the other, in the order in which they
/// came, and ends at the first that finds the disk full still, so that a full disk costs one
/// attempt a pass; the pause before the next pass doubles from `first` to `longest` while the
/// disk stays full. A job is taken only while it is "New" or left "Creating", and only while
/// no other thread of this process produces it, so that none is produced twice: a job that the
/// job store's own production step (or a "/produce" request) has produced meanwhile, or that was
/// deleted, drops out.
///
/// The log says once that production waits for space, and once that it goes on again.
///
/// Passes run one at a time on `executor`, as `RetryPasses` has it. Plugs itself into the job
/// store's production hook while it lives. The store, the generator and the loop must outlive
/// it; it goes once the executor has stopped.
class ProductionRetry {
public:
    struct Pauses {
        std::chrono::steady_clock::duration first = std::chrono::seconds(2);
        std::chrono::steady_clock::duration longest = std::chrono::seconds(30);
    };

    ProductionRetry(JobStore& jobs, label::ParallelLabelGenerator& generator, net::EventLoop& loop,
                    web::Executor executor, Pauses pauses);
    ~ProductionRetry();
    ProductionRetry(const ProductionRetry&) = delete;
    ProductionRetry& operator=(const ProductionRetry&) = delete;

    /// Job `id` waits for space: its production found the disk full.
    void waitForSpace(const std::string& id);

private:
    bool produceWaitingJobs();
    /// The first waiting job, taken out; "" when none waits, which ends the spell of waiting.
    std::string nextJob();

    JobStore& jobs_;
    label::ParallelLabelGenerator& generator_;
    std::mutex mutex_;                // guards what follows
    std::deque<std::string> waiting_; // each job once, in the order they came
    bool waitingSaid_ = false;        // the log has said that production waits for space
    RetryPasses passes_;              // last: it goes first, with its timer
};

} // namespace dravo::jobs
