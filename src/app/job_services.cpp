#include "app/job_services.h"

#include "web/services.h"

namespace dravo::app {

JobServices::JobServices(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                         push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail)
    : printers_(db), store_(config, db, blobs, pubSub, tasks, mail, printers_, devices_)
{
}

void JobServices::provideTo(web::Services& services)
{
    services.provide(store_);
    services.provide<designs::JobOwnerChange>(store_);
    services.provide(devices_);
    services.provide<jobs::PendingJobs>(pending_);
}

} // namespace dravo::app
