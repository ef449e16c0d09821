#include "app/page_services.h"

#include "web/services.h"

namespace dravo::app {

PageServices::PageServices(const base::Config& config, store::MemoryCache& cache)
    : templates_(web::PageTemplates::optionsFrom(config)), cache_(cache)
{
}

void PageServices::provideTo(web::Services& services)
{
    services.provide(templates_);
    services.provide<web::ErrorPages>(errorPages_);
    services.provide<web::PageCache>(cache_);
}

} // namespace dravo::app
