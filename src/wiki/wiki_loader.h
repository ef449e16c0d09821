#pragma once

#include "web/template_environment.h"

namespace dravo::store {
class Database;
}

namespace dravo::wiki {

/// Serves the names "/wiki/ID" as templates built from the stored page ID: "wikibase.html"
/// with the page in "wiki", or, while there is no such page, "wikiedit.html"; in both the
/// folder's sidebar page in "sidebar" and an empty "block2". Nothing in a stored page is read
/// as template syntax. Built afresh at every use.
class WikiLoader : public web::TemplateLoader {
public:
    /// The database must outlive the loader.
    explicit WikiLoader(store::Database& db) : db_(db) {}
    web::TemplateSource load(const std::string& name) const override;

private:
    store::Database& db_;
};

} // namespace dravo::wiki
