#pragma once

#include "jobs/printers.h"

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// What printer registration reaches of the job queue, as `jobs::PendingJobs`. This build keeps
/// no job records yet, so no job waits for a printer and registration only records printers.
class PrinterServices : private jobs::PendingJobs {
public:
    /// Enters `jobs::PendingJobs` in `services`.
    void provideTo(web::Services& services);

private:
    std::vector<Job> jobsFor(const std::string& printerId) override;
    void requeue(const std::string& jobId) override;
};

} // namespace dravo::app
