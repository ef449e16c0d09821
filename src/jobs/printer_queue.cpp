#include "jobs/printer_queue.h"

#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "records/printer.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

std::optional<PrinterAddress> StorePrinterLookup::findPrinter(const std::string& id) const
{
    const std::optional<records::Printer> printer = store::getByKeyName<records::Printer>(db_, id);
    if (!printer)
        return std::nullopt;
    return PrinterAddress{printer->deviceType, printer->deviceAddress};
}

std::vector<PendingJobs::Job> StorePendingJobs::jobsFor(const std::string& printerId)
{
    std::vector<Job> jobs;
    for (const JobQueue& job :
         store::Query<JobQueue>(jobs_.database()).filter("target =", printerId))
        jobs.push_back({job.id.value_or(job.key_name.value_or("")), job.status});
    return jobs;
}

void StorePendingJobs::requeue(const std::string& jobId)
{
    // The status is decided on the record as it stands now, not as `jobsFor` read it: a print
    // server that fetched its restart list may have printed the job meanwhile, and queueing it
    // again would print its labels twice.
    jobs_.update(jobId, std::nullopt, [](JobQueue& job) {
        if (!job.status || !isIn(restartableJobs, *job.status))
            return false;
        job.status = std::string(job_status::Queued);
        return true;
    });
}

} // namespace dravo::jobs
