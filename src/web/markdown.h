#pragma once

#include "web/template_environment.h"

#include <memory>
#include <string>
#include <string_view>

namespace dravo::web {

/// HTML of GitHub-flavoured Markdown (tables, strike-through, autolinks, task lists). Raw
/// HTML in the text is left out, so a Markdown text cannot bring script into a page.
std::string markdownToHtml(std::string_view markdown);

/// Serves names ending in ".md" as pages: the Markdown file, read through `files`, becomes a
/// template that extends "mdbase.html" and fills its block `markdown`. Template tags in the
/// text (`{{ pageName }}`, `{% trans %}`) pass through the conversion untouched and take
/// effect when the page renders, escaped like every value.
class MarkdownLoader : public TemplateLoader {
public:
    explicit MarkdownLoader(std::shared_ptr<const TemplateLoader> files);
    TemplateSource load(const std::string& name) const override;

private:
    std::shared_ptr<const TemplateLoader> files_;
};

} // namespace dravo::web
