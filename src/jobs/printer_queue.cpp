#include "jobs/printer_queue.h"

#include "base/error.h"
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
    if (!changeJobStatus(jobs_, jobId, std::string(job_status::Queued)))
        throw base::KeyError("no job " + jobId);
}

} // namespace dravo::jobs
