#include "jobs/mail_retry.h"

#include "base/log.h"
#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "net/event_loop.h"
#include "store/query.h"

#include <algorithm>
#include <string>
#include <vector>

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

} // namespace

MailRetry::MailRetry(JobStore& jobs, net::EventLoop& loop, web::Executor executor, Pauses pauses)
    : jobs_(jobs), loop_(loop), executor_(std::move(executor)), pauses_(pauses),
      pause_(pauses.first)
{
    jobs_.onMailFailure([this] { retryLater(); });
}

MailRetry::~MailRetry()
{
    jobs_.onMailFailure({});
    std::lock_guard lock(mutex_);
    if (timer_)
        timer_->cancel();
}

void MailRetry::start()
{
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
        running_ = true;
    }
    try {
        executor_([this] { runPass(); });
    } catch (const std::exception&) {
        // The executor has stopped: the server is going, and the jobs wait for its next start.
        std::lock_guard lock(mutex_);
        running_ = false;
        log().exception("Cannot mail the queued jobs of e-mail printers");
    }
}

void MailRetry::retryLater()
{
    std::lock_guard lock(mutex_);
    if (running_)
        failedMeanwhile_ = true;
    else if (!timer_)
        arm();
}

void MailRetry::arm()
{
    timer_ = loop_.callLater(pause_, [this] {
        {
            std::lock_guard lock(mutex_);
            timer_.reset();
        }
        start();
    });
    pause_ = std::min(pause_ * 2, pauses_.longest);
}

void MailRetry::runPass()
{
    const bool allSent = mailWaitingJobs();
    std::lock_guard lock(mutex_);
    running_ = false;
    if (allSent)
        pause_ = pauses_.first;
    if (!allSent || failedMeanwhile_)
        arm();
    failedMeanwhile_ = false;
}

bool MailRetry::mailWaitingJobs()
{
    // Ids first: mailing a job writes the same table.
    std::vector<std::string> queued;
    for (const JobQueue& job : store::Query<JobQueue>(jobs_.database())
                                   .filter("status =", std::string(job_status::Queued)))
        queued.push_back(job.id.value_or(""));
    int sent = 0;
    int waiting = 0;
    for (const std::string& id : queued) {
        try {
            switch (jobs_.mailQueued(id)) {
            case JobStore::MailOutcome::Sent:
                ++sent;
                break;
            case JobStore::MailOutcome::Failed:
            case JobStore::MailOutcome::Busy:
                ++waiting;
                break;
            case JobStore::MailOutcome::NotDue:
                break;
            }
        } catch (const std::exception&) {
            // No pass can mend a job without its PDF; the job stays as it is, and so does the
            // log line that says why.
            log().exception("Job {} cannot be mailed to its printer", id);
        }
    }
    if (sent > 0 || waiting > 0)
        log().info("Queued jobs of e-mail printers: {} mailed, {} still waiting", sent, waiting);
    return waiting == 0;
}

} // namespace dravo::jobs
