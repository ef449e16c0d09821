/*
 * Wires the job store to printers, devices, production and the retries, and reads jobs' pictures
 * back for previews. The id of a new job goes from the store's hook to production, and a preview
 * drawn later returns to the store through the picture adapter. The constructor builds the queue;
 * the two retries start in calls of their own.
 */
#include "app/job_services.h"

#include "store/blob_store.h"
#include "store/model.h"
#include "web/services.h"

namespace dravo::app {

std::optional<designs::JobPicture> StoreJobPictures::jobPicture(const std::string& id) const
{
    const std::optional<jobs::JobQueue> job = store::getByKeyName<jobs::JobQueue>(db_, id);
    if (!job)
        return std::nullopt;
    designs::JobPicture picture{.preview = job->preview.value_or(""), .pdf = std::nullopt};
    // The blob is read only when no preview is stored, so a job that has one costs no read of its
    // PDF.
    if (picture.preview.empty() && job->storage && !job->storage->empty()) {
        std::optional<std::string> pdf = blobs_.read(*job->storage);
        if (pdf && pdf->starts_with("%PDF"))
            picture.pdf = std::move(pdf);
    }
    // An unknown id gives nothing, while a known job with neither preview nor PDF gives a picture
    // with an empty preview and no `pdf`.
    return picture;
}

void StoreJobPictures::keepPreview(const std::string& id, const std::string& preview)
{
    jobs_.fillPreview(id, preview);
}

JobServices::JobServices(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                         push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail,
                         label::ParallelLabelGenerator& generator)
    : printers_(db), store_(config, db, blobs, pubSub, tasks, mail, printers_, devices_),
      production_(store_, generator), pictures_(db, blobs, store_)
{
    // Set in the body, when `production_` exists. The hook holds `this`, so the object must stay
    // where it was built.
    store_.onNewJob([this](const std::string& id) { production_.produce(id); });
}

void JobServices::startMailRetry(net::EventLoop& loop, web::Executor executor)
{
    mailRetry_ = std::make_unique<jobs::MailRetry>(store_, loop, std::move(executor),
                                                   jobs::MailRetry::Pauses{});
    mailRetry_->start();
}

void JobServices::startProductionRetry(net::EventLoop& loop, web::Executor executor,
                                       label::ParallelLabelGenerator& generator)
{
    productionRetry_ = std::make_unique<jobs::ProductionRetry>(
        store_, generator, loop, std::move(executor), jobs::ProductionRetry::Pauses{});
}

void JobServices::provideTo(web::Services& services)
{
    // `DesignServices::provideTo` enters the visitor space looked up at the end, so it has to run
    // first.
    services.provide(store_);
    services.provide(production_);
    services.provide<designs::JobOwnerChange>(store_);
    services.provide(devices_);
    services.provide<jobs::PendingJobs>(pending_);
    services.provide<designs::JobPictures>(pictures_);
    // Visitors' jobs count in the space that visitors' designs take.
    store_.countVisitors(services.find<designs::VisitorSpace>());
}

} // namespace dravo::app
