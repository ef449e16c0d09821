#include "wiki/md_loader.h"

#include "base/text.h"
#include "wiki/markdown_processor.h"

#include <array>
#include <utility>

namespace dravo::wiki {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// The link lines to the same page in other languages, by the language of the page.
constexpr std::string_view kEnLink = "<link rel='alternate' hreflang='en' href='/en/";
constexpr std::string_view kDeLink = "<link rel='alternate' hreflang='de' href='/de/";
constexpr std::string_view kCnLink = "<link rel='alternate' hreflang='cn' href='/cn/";
constexpr std::string_view kDefaultLink = "<link rel='alternate' hreflang='x-default' href='/en/";

bool endsWith(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

/// The rest of a path in a link: escaped so that it can neither end the attribute nor be read
/// as a template tag.
std::string linkRest(std::string_view rest)
{
    std::string out;
    for (char c : rest) {
        if (c == '{')
            out += "&#123;";
        else if (c == '}')
            out += "&#125;";
        else
            base::appendHtmlEscaped(out, std::string_view(&c, 1));
    }
    return out;
}

std::string languageLinks(std::string_view path)
{
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view first = path.substr(0, slash);
    std::array<std::string_view, 3> prefixes;
    if (first == "de")
        prefixes = {kEnLink, kCnLink, kDefaultLink};
    else if (first == "en")
        prefixes = {kDeLink, kCnLink, kDefaultLink};
    else
        return {};
    std::string rest = linkRest(path.substr(slash + 1));
    std::string out;
    for (std::string_view prefix : prefixes)
        out += std::string(prefix) + rest + "'></link>\n";
    return out;
}

} // namespace

MdLoader::MdLoader(std::shared_ptr<const web::TemplateLoader> files) : files_(std::move(files)) {}

void MdLoader::addMd(MarkdownProcessor& processor, const std::string& target,
                     const std::string& name) const
{
    if (web::leavesFolders(name))
        throw web::TemplateNotFound(name);
    std::string text;
    try {
        text = files_->load(name).text;
    } catch (const web::TemplateNotFound&) {
        std::size_t slash = name.find('/');
        if (slash == std::string::npos)
            throw web::TemplateNotFound(name);
        try {
            text = files_->load("en/" + name.substr(slash + 1)).text;
        } catch (const web::TemplateNotFound&) {
            throw web::TemplateNotFound(name);
        }
    }
    std::string_view markdown = text;
    if (markdown.starts_with(kByteOrderMark))
        markdown.remove_prefix(kByteOrderMark.size());
    // A second mark is the text's own character. The renderer drops a mark at the start of
    // what it is fed, so this one goes in as its character reference, which reads the same.
    std::string ownMark;
    if (markdown.starts_with(kByteOrderMark)) {
        ownMark = "&#xFEFF;" + std::string(markdown.substr(kByteOrderMark.size()));
        markdown = ownMark;
    }
    processor.addMarkdown(target, markdown);
}

web::TemplateSource MdLoader::load(const std::string& path) const
{
    if (!endsWith(path, ".md"))
        throw web::TemplateNotFound(path);
    MarkdownProcessor processor("mdbase.html");
    addMd(processor, "wiki", path);

    Metadata metadata = processor.metadata();
    if (const std::string* block2 = findMetadata(metadata, "Block2")) {
        addMd(processor, "block2", *block2);
    } else if (const std::string* block21 = findMetadata(metadata, "Block21")) {
        addMd(processor, "block21", *block21);
        for (const char* key : {"Block22", "Block23"}) {
            std::string block = base::toLower(key);
            if (const std::string* file = findMetadata(metadata, key))
                addMd(processor, block, *file);
            else
                processor.addBlock(block, "");
        }
    } else {
        processor.addBlock("block2", "");
    }

    std::size_t slash = path.rfind('/');
    std::string sidebar =
        slash == std::string::npos ? "sidebar.md" : path.substr(0, slash) + "/sidebar.md";
    try {
        addMd(processor, "sidebar", sidebar);
    } catch (const std::exception&) {
        // A folder without a sidebar shows the layout's.
    }

    if (std::string links = languageLinks(path); !links.empty())
        processor.addBlock("header", links);

    return freshTemplate(processor, path);
}

} // namespace dravo::wiki
