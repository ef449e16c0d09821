#include "jobs/mail_retry.h"

#include "base/log.h"
#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "store/query.h"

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
    : jobs_(jobs),
      passes_(
          loop, std::move(executor), {pauses.first, pauses.longest},
          [this] { return mailWaitingJobs(); }, "mail the queued jobs of e-mail printers")
{
    jobs_.onMailFailure([this] { passes_.retryLater(); });
}

MailRetry::~MailRetry()
{
    jobs_.onMailFailure({});
}

void MailRetry::start()
{
    passes_.start();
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
