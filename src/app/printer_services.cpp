/*
 * Answers for the job queue with no jobs: every printer gets an empty list and every requeue a
 * KeyError.
 */
#include "app/printer_services.h"

#include "base/error.h"
#include "web/services.h"

namespace dravo::app {

void PrinterServices::provideTo(web::Services& services)
{
    // The base is private, so this conversion works only inside the class.
    services.provide<jobs::PendingJobs>(*this);
}

std::vector<jobs::PendingJobs::Job> PrinterServices::jobsFor(const std::string&)
{
    return {};
}

void PrinterServices::requeue(const std::string& jobId)
{
    throw base::KeyError("no job " + jobId);
}

} // namespace dravo::app
