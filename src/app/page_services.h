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

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// What the pages need beside the stored services: the template environments of the
/// languages, the error pages of the layout, and the page and JSON cache, which keeps its
/// entries in the namespace "page" of the memory cache; and the help wiki's import for the
/// init file.
class PageServices {
public:
    /// The templates of every language look first for help pages stored in `db` ("/wiki/ID"),
    /// then for the site's Markdown pages (".md"), then in the template folders.
    PageServices(const base::Config& config, store::Database& db, store::MemoryCache& cache);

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
        explicit WikiImport(store::Database& db) : db_(db) {}
        void importWiki(std::string_view zip) override;

    private:
        store::Database& db_;
    };

    web::PageTemplates templates_;
    web::LayoutErrorPages errorPages_;
    Cache cache_;
    WikiImport wikiImport_;
};

} // namespace dravo::app
