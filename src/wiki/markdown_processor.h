#pragma once

#include "web/template_environment.h"
#include "wiki/markdown.h"

#include <set>
#include <string>
#include <string_view>

namespace dravo::wiki {

/// Builds the text of one page template: a template that extends a layout and fills its
/// named blocks with the HTML of Markdown texts, the values of their metadata headers
/// ("Title" fills "fulltitle"; "Description", "Keywords" and "Author" fill the blocks of those
/// names in lower case) and the blocks the caller adds. Made for one template and dropped.
///
/// A literal processor serves stored pages, which anyone may write: every block shows its text
/// exactly (no template syntax in it takes effect), raw HTML in the Markdown is shown as text,
/// "javascript:" links lose their address and metadata values are HTML-escaped. Otherwise the
/// blocks are template text, so that the site's own files may use template tags, which pass
/// the Markdown conversion untouched, and their own HTML.
class MarkdownProcessor {
public:
    explicit MarkdownProcessor(std::string_view baseName, bool literal = false);

    /// Appends the block `blockName` holding `source`.
    void addBlock(std::string_view blockName, std::string_view source);
    /// Renders `source`, appends its HTML as the block `blockName`, keeps its header as
    /// `metadata` and appends a block for each mapped header key that no earlier call brought.
    void addMarkdown(std::string_view blockName, std::string_view source);

    /// The template text: the extends line and the blocks in the order added.
    const std::string& content() const { return content_; }
    /// The header of the text last given to `addMarkdown`.
    const Metadata& metadata() const { return metadata_; }

private:
    std::string content_;
    std::set<std::string, std::less<>> metaset_;
    Metadata metadata_;
    bool literal_;
};

/// The up-to-date check of the wiki's templates and the site's Markdown pages: never, so that
/// each use reads and builds them anew and an edit shows at once.
bool UpToDate();

/// The source of a template built from `processor` for one use: checked by `UpToDate` and
/// never kept by the environment.
web::TemplateSource freshTemplate(const MarkdownProcessor& processor, std::string name);

} // namespace dravo::wiki
