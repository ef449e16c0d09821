#include "app/page_services.h"

#include "web/services.h"
#include "wiki/md_loader.h"
#include "wiki/wiki_archive.h"
#include "wiki/wiki_loader.h"

namespace dravo::app {

PageServices::PageServices(const base::Config& config, store::Database& db,
                           store::MemoryCache& cache, designs::VisitorSpace& visitors)
    : templates_(web::PageTemplates::optionsFrom(config)), cache_(cache), wikiImport_(db, visitors)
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
    // The init file is the operator's: its pages are counted as a signed-in user's, never
    // refused for the visitors' budget.
    wiki::importWiki(db_, zip, &visitors_, true);
}

} // namespace dravo::app
