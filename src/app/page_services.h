#pragma once

#include "ops/init_file.h"
#include "store/database.h"
#include "store/memory_cache.h"
#include "web/error_pages.h"
#include "web/page_cache.h"
#include "web/page_templates.h"

namespace dravo::base {
class Config;
}

namespace dravo::designs {
class VisitorSpace;
}
namespace dravo::web {
class Services;
}

namespace dravo::app {

/// What the pages need beside the stored services: the template environments of the
/// languages, the error pages of the layout, and the page and JSON cache, which keeps its
/// entries in the namespace "page" of the memory cache; and the help wiki's import for the
/// init file, whose pages count in the visitors' space as they are stored.
class PageServices {
public:
    /// The templates of every language look first for help pages stored in `db` ("/wiki/ID"),
    /// then for the site's Markdown pages (".md"), then in the template folders. The init
    /// file's wiki pages are charged to `visitors`, which must outlive this object.
    PageServices(const base::Config& config, store::Database& db, store::MemoryCache& cache,
                 designs::VisitorSpace& visitors);

    /// Enters each service in `services` by its type.
    void provideTo(web::Services& services);

    web::PageTemplates& templates() { return templates_; }

private:
    class Cache : public web::PageCache {
    public:
        explicit Cache(store::MemoryCache& cache) : space_(cache, "page") {}
        std::optional<std::string> get(std::string_view key) override { return space_.bytes(key); }
        void set(std::string_view key, std::string value) override
        {
            space_.set(key, std::move(value));
        }

    private:
        store::CacheSpace space_;
    };

    class WikiImport : public ops::WikiArchiveImport {
    public:
        WikiImport(store::Database& db, designs::VisitorSpace& visitors)
            : db_(db), visitors_(visitors)
        {
        }
        void importWiki(std::string_view zip) override;

    private:
        store::Database& db_;
        designs::VisitorSpace& visitors_;
    };

    web::PageTemplates templates_;
    web::LayoutErrorPages errorPages_;
    Cache cache_;
    WikiImport wikiImport_;
};

} // namespace dravo::app
