#include "app/store_services.h"

#include "auth/records.h"
#include "base/config.h"
#include "jobs/job_record.h"
#include "records/design.h"
#include "shelf/virtual_tag.h"
#include "store/model.h"
#include "web/services.h"
#include "wiki/wiki_page.h"

namespace dravo::app {

StoreServices::StoreServices(const base::Config& config)
    : database_(config), blobs_(database_), mail_(net::MailSettings::fromConfig(config))
{
    // Every room's models join this list as they arrive.
    store::createTables(database_, {});
    auth::createTables(database_);
    records::createTables(database_);
    jobs::createTables(database_);
    shelf::createTables(database_);
    wiki::createTables(database_);
    blobs_.createTables();
}

void StoreServices::provideTo(web::Services& services)
{
    services.provide(database_);
    services.provide(blobs_);
    services.provide<label::ShelfRecords>(shelf_);
    services.provide(cache_);
    services.provide(mail_);
    services.provide(outbox_);
}

} // namespace dravo::app
