#pragma once

#include "jobs/job_store.h"
#include "jobs/printers.h"

namespace dravo::store {
class Database;
}

namespace dravo::jobs {

/// The printer records as the job store finds a job's printer: by the job's `target`.
class StorePrinterLookup : public PrinterLookup {
public:
    /// `db` must outlive the look-up.
    explicit StorePrinterLookup(store::Database& db) : db_(db) {}
    std::optional<PrinterAddress> findPrinter(const std::string& id) const override;

private:
    store::Database& db_;
};

/// The job queue as printer registration sees it: the jobs addressed to a printer, and the
/// store that hands one to its printer again.
class StorePendingJobs : public PendingJobs {
public:
    /// `jobs` must outlive this.
    explicit StorePendingJobs(JobStore& jobs) : jobs_(jobs) {}
    std::vector<Job> jobsFor(const std::string& printerId) override;
    /// Sets job `jobId` to "Queued" and stores it, which delivers it, when it still stands in
    /// one of `restartableJobs`; a job that has moved on or is gone meanwhile is left alone.
    void requeue(const std::string& jobId) override;

private:
    JobStore& jobs_;
};

} // namespace dravo::jobs
