#pragma once

#include "web/template_environment.h"

#include <memory>
#include <string>

namespace dravo::wiki {

class MarkdownProcessor;

/// Serves the site's own Markdown files, the names ending in ".md" ("de/help/start.md"), as
/// templates that extend "mdbase.html". A file missing in its language folder is read from
/// "en/" instead. The page fills "wiki"; its metadata keys "Block2", or "Block21" to "Block23",
/// name further Markdown files for the blocks of those names; the folder's "sidebar.md" fills
/// "sidebar"; pages under "en/" and "de/" get links to their other languages in "header".
/// Template tags in the files take effect when the page renders. Built afresh at every use.
class MdLoader : public web::TemplateLoader {
public:
    /// `files` reads the Markdown files: the loader of the template folders.
    explicit MdLoader(std::shared_ptr<const web::TemplateLoader> files);
    web::TemplateSource load(const std::string& name) const override;

private:
    /// Adds the HTML of the file `name` as the block `target`. Throws TemplateNotFound naming
    /// `name` when neither it nor its English fallback can be read.
    void addMd(MarkdownProcessor& processor, const std::string& target,
               const std::string& name) const;

    std::shared_ptr<const web::TemplateLoader> files_;
};

} // namespace dravo::wiki
