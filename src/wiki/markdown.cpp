/*
 * Converts Markdown to HTML with cmark-gfm, with passes before and after the library for what
 * CommonMark lacks. CR LF becomes LF, the metadata header is cut off the front, and wiki tables
 * are rendered separately and swapped for marker words; then the rest is converted and the markers
 * give way to the tables. Table cells go through the same conversion as the body, so raw HTML is
 * treated alike in both. Lines and cells are passed around as views, so the normalized text must
 * outlive them.
 */
#include "wiki/markdown.h"

#include "base/text.h"

#include <algorithm>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace dravo::wiki {

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
// cmark's default allocator uses the C heap, so the rendered string is released with `free`, not
// `delete`.
struct TextDeleter {
    void operator()(char* s) const { std::free(s); }
};

// The lines are views into `text`, which `takeHeader` relies on to compute offsets. A final line
// feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool blank(std::string_view line)
{
    return trimRight(line).empty();
}

/// One "Key: value" line, or nothing: the key has no blank and no colon.
std::optional<std::pair<std::string, std::string>> headerLine(std::string_view line)
{
    std::size_t start = line.find_first_not_of(" \t");
    std::size_t colon = line.find(':');
    // The first colon splits the line, so "Time: 10:30" has the value "10:30". A colon as the
    // first visible character would leave an empty key and is refused.
    if (start == std::string_view::npos || colon == std::string_view::npos || colon <= start)
        return std::nullopt;
    std::string_view key = line.substr(start, colon - start);
    if (key.find_first_of(" \t") != std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(key), std::string(base::trim(line.substr(colon + 1)))};
}

/// Takes the metadata header off the front of `text`.
Metadata takeHeader(std::string_view& text)
{
    std::vector<std::string_view> lines = splitLines(text);
    std::size_t i = 0;
    bool fenced = !lines.empty() && trimRight(lines[0]) == "---";
    if (fenced)
        ++i;
    Metadata header;
    for (; i < lines.size(); ++i) {
        if (blank(lines[i]) || (fenced && trimRight(lines[i]) == "---"))
            break;
        auto entry = headerLine(lines[i]);
        // One line that is no entry turns the whole front into ordinary text. `text` has not been
        // changed yet, so nothing is lost.
        if (!entry)
            return {};
        // The cast is legal because `header` itself is not const. A repeated key keeps its first
        // position and takes the later value.
        if (auto* kept = const_cast<std::string*>(findMetadata(header, entry->first)))
            *kept = std::move(entry->second);
        else
            header.push_back(std::move(*entry));
    }
    // A leading "---" with no entry after it stays in the text as ordinary Markdown.
    if (header.empty())
        return {};
    // The loop stops early only at a blank line or a closing "---", so a line that is not blank
    // must be the fence.
    bool closedByFence = i < lines.size() && !blank(lines[i]);
    // Skips the closing line and its line feed. In "Title: A\n\nText" the empty line starts at 9
    // and has length 0, so 10 characters go and "Text" remains. The `min` below covers a closing
    // line without a line feed.
    std::size_t rest = i < lines.size() ? static_cast<std::size_t>(lines[i].data() - text.data()) +
                                              lines[i].size() + 1
                                        : text.size();
    text.remove_prefix(std::min(rest, text.size()));
    // A header ended by an empty line has already consumed it; after a fence, one empty line is
    // still there to drop.
    if (closedByFence && !text.empty() && text.front() == '\n')
        text.remove_prefix(1);
    return header;
}

/// Whether a line opens or closes a code fence: up to three blanks, then three or more of
/// "`" or "~". Gives the fence's character and length.
std::optional<std::pair<char, std::size_t>> fence(std::string_view line)
{
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent > 3)
        return std::nullopt;
    char c = line[indent];
    if (c != '`' && c != '~')
        return std::nullopt;
    std::size_t n = line.find_first_not_of(c, indent);
    // For "  ```cpp" the indent is 2 and the first other character is at 5, which gives a length
    // of 3.
    n = (n == std::string_view::npos ? line.size() : n) - indent;
    if (n < 3)
        return std::nullopt;
    return std::pair{c, n};
}

/// The cells of a table row, or nothing for a line that is none.
std::optional<std::vector<std::string_view>> tableRow(std::string_view line)
{
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent > 3)
        return std::nullopt;
    std::string_view row = trimRight(line.substr(indent));
    // Four characters are the minimum, so that "||" or "|||" cannot count the same bars as both
    // start and end. "||||" is a row with one empty cell.
    if (row.size() < 4 || !row.starts_with("||") || !row.ends_with("||"))
        return std::nullopt;
    // "||a||*b*||" becomes "a||*b*", which the loop splits into "a" and "*b*".
    row = row.substr(2, row.size() - 4);
    std::vector<std::string_view> cells;
    std::size_t pos = 0;
    while (true) {
        std::size_t bar = row.find("||", pos);
        cells.push_back(row.substr(pos, bar == std::string_view::npos ? bar : bar - pos));
        if (bar == std::string_view::npos)
            break;
        pos = bar + 2;
    }
    return cells;
}

/// Raw HTML of the document as text: a block becomes a paragraph of its characters.
void escapeRawHtml(cmark_node* document)
{
    // The nodes are collected first and replaced later, because changing the tree during the walk
    // would upset the iterator.
    std::vector<cmark_node*> raw;
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document));
    for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        cmark_node_type type = cmark_node_get_type(node);
        if (ev == CMARK_EVENT_ENTER &&
            (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE))
            raw.push_back(node);
    }
    iter.reset();
    for (cmark_node* node : raw) {
        std::string literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
        // The renderer escapes the characters of a text node, so "<b>" comes out as "&lt;b&gt;".
        cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node* replacement = text;
        if (cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK) {
            while (!literal.empty() && literal.back() == '\n')
                literal.pop_back();
            replacement = cmark_node_new(CMARK_NODE_PARAGRAPH);
            cmark_node_append_child(replacement, text);
        }
        cmark_node_set_literal(text, literal.c_str());
        cmark_node_replace(node, replacement);
        // `cmark_node_replace` only unlinks the old node, which then has to be freed separately.
        cmark_node_free(node);
    }
}

std::string renderCommonMark(std::string_view text, RawHtml rawHtml)
{
    // Without CMARK_OPT_UNSAFE the renderer leaves out the address of "javascript:",
    // "vbscript:", "file:" and non-picture "data:" links and pictures.
    int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8 |
                  (rawHtml == RawHtml::Keep ? CMARK_OPT_UNSAFE : 0);
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    cmark_parser_feed(parser.get(), text.data(), text.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // Must happen before rendering: without CMARK_OPT_UNSAFE the renderer would drop raw HTML
    // instead of showing it.
    if (rawHtml == RawHtml::Escape)
        escapeRawHtml(document.get());
    std::unique_ptr<char, TextDeleter> html(cmark_render_html(
        document.get(), options, cmark_parser_get_syntax_extensions(parser.get())));
    return html ? std::string(html.get()) : std::string();
}

/// The inline HTML of one table cell, without the paragraph around it.
std::string renderCell(std::string_view cell, RawHtml rawHtml)
{
    std::string html = renderCommonMark(base::trim(cell), rawHtml);
    // The 8 is the length of "<p>" (3) plus "</p>\n" (5).
    if (html.starts_with("<p>") && html.ends_with("</p>\n"))
        return html.substr(3, html.size() - 8);
    // A cell such as "# x" becomes a heading and keeps its tags; only the final line feed goes.
    while (!html.empty() && html.back() == '\n')
        html.pop_back();
    return html;
}

/// Wiki tables found in the text, each replaced by a paragraph of its own marker word.
class WikiTables {
public:
    // The marker is checked against this text alone, so `take` must be given the same one. If the
    // text holds "wikitable", the first marker is "xwikitable0end".
    WikiTables(std::string_view text, RawHtml rawHtml) : rawHtml_(rawHtml)
    {
        // A marker word that the text does not hold, so no text can be taken for one.
        while (text.find(marker_) != std::string_view::npos)
            marker_.insert(0, "x");
    }

    std::string take(std::string_view text)
    {
        std::string out;
        // The fence that a code block is open under: its character and length (0 when none).
        char openChar = 0;
        std::size_t openLength = 0;
        std::vector<std::vector<std::string_view>> rows;
        for (std::string_view line : splitLines(text)) {
            std::optional<std::vector<std::string_view>> row;
            if (openChar) {
                auto f = fence(line);
                // Only a run of the same character, at least as long and with nothing after it,
                // closes the block: "```" does not close "````". Until then "||" lines are copied
                // as code.
                if (f && f->first == openChar && f->second >= openLength &&
                    blank(line.substr(line.find_first_not_of(' ') + f->second)))
                    openChar = 0;
            } else if ((row = tableRow(line))) {
                rows.push_back(std::move(*row));
                continue;
            } else if (auto f = fence(line)) {
                std::tie(openChar, openLength) = *f;
            }
            // Comes before the line is copied, so that the table's marker stands ahead of the text
            // that ended the table.
            flush(rows, out);
            out.append(line);
            out += '\n';
        }
        flush(rows, out);
        return out;
    }

    std::string restore(std::string html) const
    {
        for (std::size_t i = 0; i < tables_.size(); ++i) {
            std::string word = marker(i);
            std::string paragraph = "<p>" + word + "</p>\n";
            std::size_t at = html.find(paragraph);
            std::size_t length = paragraph.size();
            // A marker inside a kept "<pre>" block has no paragraph around it, so the bare word is
            // replaced instead.
            if (at == std::string::npos) {
                at = html.find(word);
                length = word.size();
            }
            if (at != std::string::npos)
                html.replace(at, length, tables_[i]);
        }
        return html;
    }

private:
    // The closing "end" keeps marker 1 from matching the start of marker 10.
    std::string marker(std::size_t index) const { return marker_ + std::to_string(index) + "end"; }

    void flush(std::vector<std::vector<std::string_view>>& rows, std::string& out)
    {
        if (rows.empty())
            return;
        std::string table = "<table>\n<tbody>\n";
        for (const auto& row : rows) {
            table += "<tr>";
            for (std::string_view cell : row)
                table += "<td>" + renderCell(cell, rawHtml_) + "</td>";
            table += "</tr>\n";
        }
        table += "</tbody>\n</table>\n";
        // The empty lines make the marker a paragraph of its own instead of part of the text
        // around it. The number is the index the table gets in the next step.
        out += "\n" + marker(tables_.size()) + "\n\n";
        tables_.push_back(std::move(table));
        rows.clear();
    }

    RawHtml rawHtml_;
    std::string marker_ = "wikitable";
    std::vector<std::string> tables_;
};

std::string withLineFeeds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Only a CR directly before LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

} // namespace

// The pointer refers into `metadata` and is valid only while that stays unchanged.
const std::string* findMetadata(const Metadata& metadata, std::string_view key)
{
    for (const auto& [name, value] : metadata)
        if (name == key)
            return &value;
    return nullptr;
}

RenderedMarkdown renderMarkdown(std::string_view source, RawHtml rawHtml)
{
    std::string normal = withLineFeeds(source);
    std::string_view text = normal;
    RenderedMarkdown out;
    out.metadata = takeHeader(text);
    WikiTables tables(text, rawHtml);
    std::string body = tables.take(text);
    // Tables return after the conversion; put in earlier, their tags would count as raw HTML and
    // be escaped under `RawHtml::Escape`.
    out.html = tables.restore(renderCommonMark(body, rawHtml));
    return out;
}

} // namespace dravo::wiki
