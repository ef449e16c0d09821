#pragma once

#include "designs/preview_handlers.h"
#include "jobs/job_production.h"
#include "jobs/job_store.h"
#include "jobs/mail_retry.h"
#include "jobs/printer_queue.h"
#include "jobs/production_retry.h"

#include <memory>

namespace dravo::base {
class Config;
}
namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The jobs' pictures for "/imgpreview": the stored preview, else the produced PDF (a job in
/// "Error" keeps a report in its place, which is no PDF and so gives none). A preview drawn
/// from the PDF is kept in the job record, without a job update message.
class StoreJobPictures : public designs::JobPictures {
public:
    StoreJobPictures(store::Database& db, store::BlobStore& blobs, jobs::JobStore& jobs)
        : db_(db), blobs_(blobs), jobs_(jobs)
    {
    }
    std::optional<designs::JobPicture> jobPicture(const std::string& id) const override;
    void keepPreview(const std::string& id, const std::string& preview) override;

private:
    store::Database& db_;
    store::BlobStore& blobs_;
    jobs::JobStore& jobs_;
};

/// The job queue of one server: the job store with the printer records it delivers by, the
/// production step it queues for each new job, the local devices that plug into it as they
/// start, and the queue that printer registration hands a printer's pending jobs to. Made once
/// the task queue, the push front and the generator exist; all of them must outlive it, and
/// the task queue must have run its last task before it goes.
class JobServices {
public:
    JobServices(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail,
                label::ParallelLabelGenerator& generator);

    /// Enters the job store (also as `designs::JobOwnerChange`), the production step
    /// (`jobs::JobProduction`, for "/produce"), the local targets, `jobs::PendingJobs` and the
    /// jobs' pictures (`designs::JobPictures`), and counts visitors' jobs in the
    /// `designs::VisitorSpace` that `services` holds, which must outlive these services.
    void provideTo(web::Services& services);

    jobs::JobStore& store() { return store_; }

    /// Starts mailing the jobs that wait for an e-mail printer, at once and after each failed
    /// mail, with passes on `executor`; the loop times them. Once per server start, beside the
    /// recovery of jobs. The executor must have stopped before these services go.
    void startMailRetry(net::EventLoop& loop, web::Executor executor);

    /// Starts producing again, with passes on `executor`, the jobs whose production finds the
    /// disk full. Once per server start, before the task queue runs; the executor must have
    /// stopped before these services go, and the generator must outlive them.
    void startProductionRetry(net::EventLoop& loop, web::Executor executor,
                              label::ParallelLabelGenerator& generator);

private:
    jobs::StorePrinterLookup printers_;
    jobs::LocalTargets devices_;
    jobs::JobStore store_;
    jobs::JobProduction production_;
    jobs::StorePendingJobs pending_{store_};
    StoreJobPictures pictures_;
    std::unique_ptr<jobs::MailRetry> mailRetry_;             // goes before the store it plugs into
    std::unique_ptr<jobs::ProductionRetry> productionRetry_; // likewise
};

} // namespace dravo::app
