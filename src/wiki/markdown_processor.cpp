/*
 * Assembles the text of a template: an extends line, then a block for each `addBlock` call.
 * `addMarkdown` converts a text, adds its HTML as one block and then adds blocks for the header
 * values it maps. In literal mode block contents are written as template string literals;
 * otherwise `TagShield` hides template tags during the conversion and puts them back before the
 * block is added.
 */
#include "wiki/markdown_processor.h"

#include "base/text.h"

#include <array>
#include <utility>
#include <vector>

namespace dravo::wiki {

namespace {

/// Metadata keys and the blocks that show their values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> metaMap{{
    {"Title", "fulltitle"},
    {"Description", "description"},
    {"Keywords", "keywords"},
    {"Author", "author"},
}};

std::string_view metaBlock(std::string_view key)
{
    for (const auto& [name, block] : metaMap)
        if (name == key)
            return block;
    return {};
}

/// Template tags swapped for marker words while the Markdown is converted, and back after:
/// the conversion would otherwise turn their quotes into entities and their underscores into
/// emphasis.
class TagShield {
public:
    // The marker is made of letters only, so Markdown has nothing in it to convert. The check
    // covers this text alone, which must be the one given to `protect`.
    explicit TagShield(std::string_view text)
    {
        while (text.find(marker_) != std::string_view::npos)
            marker_.insert(0, "x");
    }

    std::string protect(std::string_view text)
    {
        // "Hi {{ a }}!" becomes "Hi templatetag0end!", with "{{ a }}" stored at index 0 for
        // `restore`.
        std::string out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t open = text.find('{', pos);
            if (open == std::string_view::npos || open + 1 >= text.size()) {
                out += text.substr(pos);
                break;
            }
            char kind = text[open + 1];
            std::string_view close = kind == '{'   ? "}}"
                                     : kind == '%' ? "%}"
                                     : kind == '#' ? "#}"
                                                   : "";
            // The search starts after both opening characters, so the "%" of "{%}" cannot serve as
            // opening and closing at once.
            std::size_t end = close.empty() ? std::string_view::npos : text.find(close, open + 2);
            if (end == std::string_view::npos) {
                // A plain brace or an unclosed tag is copied up to and including the "{", and the
                // scan resumes right after it, so a tag further on is still found.
                out += text.substr(pos, open + 1 - pos);
                pos = open + 1;
                continue;
            }
            out += text.substr(pos, open - pos);
            out += marker_ + std::to_string(tags_.size()) + "end";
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
            std::size_t at = html.find(marker_, pos);
            if (at == std::string_view::npos)
                break;
            std::size_t digits = at + marker_.size();
            std::size_t end = digits;
            while (end < html.size() && html[end] >= '0' && html[end] <= '9')
                ++end;
            // A marker without digits and "end" behind it is ordinary text and is copied as it
            // stands.
            if (end == digits || html.substr(end, 3) != "end") {
                out += html.substr(pos, digits - pos);
                pos = digits;
                continue;
            }
            std::size_t index = std::stoul(std::string(html.substr(digits, end - digits)));
            out += html.substr(pos, at - pos);
            out += index < tags_.size() ? tags_[index] : std::string();
            pos = end + 3;
        }
        out += html.substr(pos);
        return out;
    }

private:
    std::string marker_ = "templatetag";
    std::vector<std::string> tags_;
};

/// `text` as a string literal of the template language, written out unescaped: the one form
/// whose end no text can forge (a raw section ends at the first "endraw" in the text).
std::string literalOutput(std::string_view text)
{
    std::string out = "{{ \"";
    for (char c : text) {
        // Escaping both characters keeps the text inside the literal: a"b is written as a\"b.
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    // `safe` sends the text out as HTML, so whatever needs escaping must be escaped before it gets
    // here, as `addMarkdown` does with header values.
    out += "\"|safe }}";
    return out;
}

} // namespace

// `baseName` is placed between single quotes as it stands, so it must not contain one.
MarkdownProcessor::MarkdownProcessor(std::string_view baseName, bool literal)
    : content_("{%extends '" + std::string(baseName) + "'%}\n"), literal_(literal)
{
}

void MarkdownProcessor::addBlock(std::string_view blockName, std::string_view source)
{
    content_ += "{%block ";
    content_ += blockName;
    content_ += "%}";
    if (!literal_)
        content_ += source;
    else if (!source.empty())
        content_ += literalOutput(source);
    content_ += "{%endblock%}\n";
}

void MarkdownProcessor::addMarkdown(std::string_view blockName, std::string_view source)
{
    RenderedMarkdown rendered;
    if (literal_) {
        rendered = renderMarkdown(source, RawHtml::Escape);
        for (auto& entry : rendered.metadata)
            entry.second = base::htmlEscape(entry.second);
    } else {
        // The shield holds the tags of this one text and has to live until both the HTML and the
        // header are restored.
        TagShield shield(source);
        rendered = renderMarkdown(shield.protect(source), RawHtml::Keep);
        rendered.html = shield.restore(rendered.html);
        for (auto& [key, value] : rendered.metadata) {
            // Keys are restored too, since `protect` ran over the header lines as well.
            key = shield.restore(key);
            value = shield.restore(value);
        }
    }
    addBlock(blockName, rendered.html);
    metadata_ = std::move(rendered.metadata);
    for (const auto& [key, value] : metadata_) {
        std::string_view block = metaBlock(key);
        // `metaset_` lasts across calls while `metadata_` is replaced. If two texts bring the
        // titles "A" and "B", "fulltitle" is added once, with "A", and `metadata` then reports
        // "B".
        if (block.empty() || metaset_.contains(key))
            continue;
        metaset_.insert(key);
        addBlock(block, value);
    }
}

bool UpToDate()
{
    return false;
}

web::TemplateSource freshTemplate(const MarkdownProcessor& processor, std::string name)
{
    web::TemplateSource source{processor.content(), std::move(name), UpToDate};
    source.keep = false;
    return source;
}

} // namespace dravo::wiki
