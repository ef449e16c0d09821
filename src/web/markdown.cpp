/*
 * Turns Markdown files into page templates. `MarkdownLoader::load` reads the file, has a
 * `TagGuard` replace the template tags by placeholder words, converts the text with cmark, puts
 * the tags back and wraps the result in a block of the base page. The same guard must do both
 * replacements of one text, since the placeholders are indexes into its list of tags.
 */
#include "web/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dravo::web {

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct TextDeleter {
    void operator()(char* s) const { std::free(s); }
};

/// Template tags swapped for plain words while the Markdown is converted, and back after.
class TagGuard {
public:
    std::string protect(std::string_view text)
    {
        std::string out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t open = text.find('{', pos);
            if (open == std::string_view::npos || open + 1 >= text.size()) {
                out += text.substr(pos);
                break;
            }
            // The character after "{" decides which closing mark to look for; an empty `close`
            // means that this brace opens no tag.
            char kind = text[open + 1];
            std::string_view close = kind == '{'   ? "}}"
                                     : kind == '%' ? "%}"
                                     : kind == '#' ? "#}"
                                                   : "";
            // The search starts after both opening characters, so in "{%}" the "%" does not count
            // as part of the closing mark too.
            std::size_t end = close.empty() ? std::string_view::npos : text.find(close, open + 2);
            if (end == std::string_view::npos) {
                // No tag, or one that is never closed: the brace is copied as text and the scan
                // goes on right after it.
                out += text.substr(pos, open + 1 - pos);
                pos = open + 1;
                continue;
            }
            out += text.substr(pos, open - pos);
            // "Hi {{ name }}!" becomes "Hi DRAVOTAG0Z!": `open` is 3, `end` is 11, and the ten
            // characters from 3 are kept as tag 0. The final "Z" ends the number, so a digit that
            // follows the tag in the text is not read as part of the index.
            out += "DRAVOTAG" + std::to_string(tags_.size()) + "Z";
            tags_.emplace_back(text.substr(open, end + 2 - open));
            pos = end + 2;
        }
        return out;
    }

    std::string restore(std::string_view html) const
    {
        std::string out;
        std::size_t pos = 0;
        while (true) {
            std::size_t at = html.find("DRAVOTAG", pos);
            if (at == std::string_view::npos)
                break;
            std::size_t digits = at + 8;
            std::size_t end = digits;
            while (end < html.size() && html[end] >= '0' && html[end] <= '9')
                ++end;
            // The word without a number and a closing "Z" is no placeholder: it is copied, and the
            // search resumes behind it.
            if (end == digits || end >= html.size() || html[end] != 'Z') {
                out += html.substr(pos, digits - pos);
                pos = digits;
                continue;
            }
            std::size_t index = std::stoul(std::string(html.substr(digits, end - digits)));
            out += html.substr(pos, at - pos);
            out += index < tags_.size() ? tags_[index] : std::string();
            pos = end + 1;
        }
        out += html.substr(pos);
        return out;
    }

private:
    std::vector<std::string> tags_;
};

} // namespace

std::string markdownToHtml(std::string_view markdown)
{
    static std::once_flag registered;
    // The extensions must be registered before `cmark_find_syntax_extension` can find them by
    // name; threads that arrive together wait here until that is done.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // The list of extensions belongs to the parser, so the parser has to live until the rendering
    // is over. The returned text is allocated by cmark and released with `free`.
    std::unique_ptr<char, TextDeleter> html(cmark_render_html(
        document.get(), CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser.get())));
    return html ? std::string(html.get()) : std::string();
}

MarkdownLoader::MarkdownLoader(std::shared_ptr<const TemplateLoader> files)
    : files_(std::move(files))
{
}

TemplateSource MarkdownLoader::load(const std::string& name) const
{
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0)
        throw TemplateNotFound(name);
    TemplateSource source = files_->load(name);
    std::string_view text = source.text;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    TagGuard guard;
    // Tags go back in after the conversion because cmark would escape them: the quotes in a tag
    // such as `{{ f("x") }}` would come out as `&quot;`.
    std::string html = guard.restore(markdownToHtml(guard.protect(text)));
    source.text = "{% extends \"mdbase.html\" %}{% block markdown %}" + html + "{% endblock %}";
    return source;
}

} // namespace dravo::web
