#include "app/page_services.h"

#include "web/services.h"
#include "wiki/md_loader.h"
#include "wiki/wiki_loader.h"

namespace dravo::app {

PageServices::PageServices(const base::Config& config, store::Database& db,
                           store::MemoryCache& cache)
    : templates_(web::PageTemplates::optionsFrom(config)), cache_(cache)
{
    templates_.addLoader([&db](auto) { return std::make_shared<wiki::WikiLoader>(db); });
    templates_.addLoader([](auto files) { return std::make_shared<wiki::MdLoader>(files); });
}

void PageServices::provideTo(web::Services& services)
{
    services.provide(templates_);
    services.provide<web::ErrorPages>(errorPages_);
    services.provide<web::PageCache>(cache_);
}

} // namespace dravo::app
