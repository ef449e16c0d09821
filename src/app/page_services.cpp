#include "app/page_services.h"

#include "web/services.h"
#include "wiki/md_loader.h"
#include "wiki/wiki_archive.h"
#include "wiki/wiki_loader.h"

namespace dravo::app {

PageServices::PageServices(const base::Config& config, store::Database& db,
                           store::MemoryCache& cache)
    : templates_(web::PageTemplates::optionsFrom(config)), cache_(cache), wikiImport_(db)
{
    templates_.addLoader([&db](auto) { return std::make_shared<wiki::WikiLoader>(db); });
    templates_.addLoader([](auto files) { return std::make_shared<wiki::MdLoader>(files); });
}

void PageServices::provideTo(web::Services& services)
{
    services.provide(templates_);
    services.provide<web::ErrorPages>(errorPages_);
    services.provide<web::PageCache>(cache_);
    services.provide<ops::WikiArchiveImport>(wikiImport_);
}

void PageServices::WikiImport::importWiki(std::string_view zip)
{
    wiki::importWiki(db_, zip);
}

} // namespace dravo::app
