#pragma once

#include "jobs/retry_passes.h"
#include "web/application.h"

#include <chrono>

namespace dravo::jobs {

class JobStore;

/// Mails again the jobs that still wait for an e-mail printer ("Queued" for a printer of the
/// kind "eprint"): once when started, which also takes up the jobs that a stop of the server
/// left between queueing and mailing, and after every mail that could not be sent. While mails
/// keep failing the pause before the next pass doubles from `first` to `longest`; a pass that
/// mails every waiting job starts it from `first` again. A job that is deleted or given another
/// printer drops out, and one marked "Printed" is never mailed again by this process.
///
/// Passes run one at a time on `executor`, never on the loop, which only times them. Plugs
/// itself into the job store's mail failure hook while it lives. The store and the loop must
/// outlive it; it goes once the executor has stopped, on the loop's thread or after the loop
/// has stopped, so that no pass and no timer is under way.
class MailRetry {
public:
    struct Pauses {
        std::chrono::steady_clock::duration first = std::chrono::minutes(1);
        std::chrono::steady_clock::duration longest = std::chrono::minutes(30);
    };

    MailRetry(JobStore& jobs, net::EventLoop& loop, web::Executor executor, Pauses pauses);
    ~MailRetry();
    MailRetry(const MailRetry&) = delete;
    MailRetry& operator=(const MailRetry&) = delete;

    /// Runs a pass now, unless one is under way.
    void start();

private:
    bool mailWaitingJobs();

    JobStore& jobs_;
    RetryPasses passes_;
};

} // namespace dravo::jobs
