/*
 * Turns a template name into a page lookup in the store and feeds the page and its folder's
 * sidebar to a MarkdownProcessor, whose result becomes the template.
 */
#include "wiki/wiki_loader.h"

#include "store/model.h"
#include "wiki/markdown_processor.h"
#include "wiki/wiki_page.h"

namespace dravo::wiki {

namespace {

constexpr std::string_view kPrefix = "/wiki/";

} // namespace

web::TemplateSource WikiLoader::load(const std::string& name) const
{
    if (!std::string_view(name).starts_with(kPrefix))
        throw web::TemplateNotFound(name);
    // "/wiki/de/start.md" gives the id "de/start.md", whose sidebar is "de/sidebar.md".
    std::string pageId = name.substr(kPrefix.size());

    std::optional<Wiki> page = store::getByKeyName<Wiki>(db_, pageId);
    MarkdownProcessor processor(page ? "wikibase.html" : "wikiedit.html", true);
    if (page)
        processor.addMarkdown("wiki", page->content.value_or(""));
    if (std::optional<Wiki> sidebar = store::getByKeyName<Wiki>(db_, sidebarId(pageId)))
        processor.addMarkdown("sidebar", sidebar->content.value_or(""));
    processor.addBlock("block2", "");
    return freshTemplate(processor, name);
}

} // namespace dravo::wiki
