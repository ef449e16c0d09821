#include "jobs/job_delivery.h"

#include "records/printer.h"

namespace dravo::jobs {

namespace {

bool nonEmpty(const std::optional<std::string>& s)
{
    return s && !s->empty();
}

} // namespace

Destination destinationOf(const base::JsonObject& jobMeta, const JobQueue& job)
{
    const base::Json* type = jobMeta.find("type");
    const std::string kind = type && type->isText() ? type->text() : "";
    const bool hasTarget = nonEmpty(job.target);
    if (kind == "ESL")
        return {job_status::QueuedEsl, hasTarget ? job.target : job.owner};
    if (kind == "Email")
        return {job_status::Email, job.target};
    if (hasTarget)
        return {job_status::Queued, job.target};
    return {job_status::Ready, job.target};
}

Delivery deliveryOf(const JobQueue& job, const PrinterLookup& printers)
{
    if (!nonEmpty(job.target))
        return delivery::None{};
    if (job.is(job_status::QueuedEsl))
        return delivery::ShelfLabels{};
    if (!job.is(job_status::Queued))
        return delivery::None{};
    std::optional<PrinterAddress> printer = printers.findPrinter(*job.target);
    const std::string kind = printer ? printer->deviceType.value_or("") : "";
    namespace device_type = records::device_type;
    if (kind == device_type::PrintServer)
        return delivery::PrintServer{};
    if (kind == device_type::LocalPrinter)
        return delivery::LocalPrinter{};
    if (kind == device_type::EPrint)
        return delivery::MailPrinter{std::move(*printer)};
    return delivery::Waits{};
}

} // namespace dravo::jobs
