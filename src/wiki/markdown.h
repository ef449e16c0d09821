#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::wiki {

/// The metadata header of a Markdown text: its keys and values in the order of the header.
using Metadata = std::vector<std::pair<std::string, std::string>>;

/// The value of `key` (compared exactly), or null.
const std::string* findMetadata(const Metadata& metadata, std::string_view key);

/// How a text's own HTML is treated.
enum class RawHtml {
    /// Kept as written: for the site's own files.
    Keep,
    /// Shown as text, and links and pictures to "javascript:" and the like lose their address:
    /// for stored pages, which anyone may write.
    Escape,
};

struct RenderedMarkdown {
    std::string html;
    Metadata metadata;
};

/// Renders CommonMark (fenced code, and lists that follow a paragraph line without a blank
/// line) with two additions:
/// - a metadata header: "Key: value" lines at the very start, up to an empty line, optionally
///   between two "---" lines. It is taken out of the text and handed back; a later line of the
///   same key replaces the value.
/// - wiki tables: a run of lines that begin and end with "||", each a row whose cells stand
///   between the bars ("||a||*b*||"). Cells hold inline Markdown. Not inside code fences.
/// Line ends may be CR LF. Bytes that are not UTF-8 become U+FFFD.
RenderedMarkdown renderMarkdown(std::string_view text, RawHtml rawHtml);

} // namespace dravo::wiki
