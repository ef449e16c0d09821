/*
 * Checks the path from Markdown text to a finished page. renderMarkdown splits off the header and
 * returns HTML with metadata; MarkdownProcessor gathers such results into template blocks, and its
 * content is then rendered against a small in-memory layout. The last test covers the page helpers
 * for MIME types, sidebar ids and picture text.
 */
#include "web/template_environment.h"
#include "wiki/markdown_processor.h"
#include "wiki/wiki_page.h"

#include <gtest/gtest.h>
#include <map>

namespace dravo {
namespace {

using wiki::MarkdownProcessor;
using wiki::RawHtml;
using wiki::renderMarkdown;

TEST(Markdown, HeaderIsTakenOffInOrderWithOrWithoutFences)
{
    struct Case {
        std::string text;
        wiki::Metadata metadata;
        std::string html;
    };
    // Values are trimmed and keys keep their case: "Author:  Ann \r\n" gives "Ann". Windows line
    // ends and the optional fences leave no trace in the HTML.
    const std::vector<Case> cases{
        {"Title: Start\r\nAuthor:  Ann \r\n\r\n# Head\r\n",
         {{"Title", "Start"}, {"Author", "Ann"}},
         "<h1>Head</h1>\n"},
        {"---\nTitle: Fenced\nBlock2: de/x.md\n---\nText\n",
         {{"Title", "Fenced"}, {"Block2", "de/x.md"}},
         "<p>Text</p>\n"},
        {"title: lower\n\nBody\n", {{"title", "lower"}}, "<p>Body</p>\n"},
        {"Title: only a header", {{"Title", "only a header"}}, ""},
        // A first line that is no "Key: value" line means no header at all.
        {"Just text: and more\nsecond line\n", {}, "<p>Just text: and more\nsecond line</p>\n"},
        {"# Title: not a key\n", {}, "<h1>Title: not a key</h1>\n"},
    };
    for (const Case& c : cases) {
        auto out = renderMarkdown(c.text, RawHtml::Keep);
        EXPECT_EQ(out.metadata, c.metadata) << c.text;
        EXPECT_EQ(out.html, c.html) << c.text;
    }
}

TEST(Markdown, WikiTablesHoldInlineMarkdownAndStayOutOfCode)
{
    // Cell text is trimmed and its inline Markdown rendered. The table's own tags must survive
    // even though Escape turns a page's raw HTML into text.
    auto out = renderMarkdown("Before\n\n||*a*||`b`||\n|| c || [d](/wiki/d) ||\n\nAfter\n",
                              RawHtml::Escape);
    EXPECT_EQ(out.html, "<p>Before</p>\n<table>\n<tbody>\n"
                        "<tr><td><em>a</em></td><td><code>b</code></td></tr>\n"
                        "<tr><td>c</td><td><a href=\"/wiki/d\">d</a></td></tr>\n"
                        "</tbody>\n</table>\n<p>After</p>\n");

    auto fenced = renderMarkdown("```\n||a||b||\n```\n", RawHtml::Escape);
    EXPECT_EQ(fenced.html, "<pre><code>||a||b||\n</code></pre>\n");
    // A text that holds the marker word itself is not taken for a table.
    auto marker = renderMarkdown("wikitable0end\n\n||x||\n", RawHtml::Escape);
    EXPECT_EQ(marker.html,
              "<p>wikitable0end</p>\n<table>\n<tbody>\n<tr><td>x</td></tr>\n</tbody>\n</table>\n");
}

TEST(Markdown, ListsMayFollowAParagraphLine)
{
    EXPECT_EQ(renderMarkdown("Steps:\n- one\n- two\n", RawHtml::Keep).html,
              "<p>Steps:</p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n");
}

// If the mark stayed, "#" would not begin the line and the heading would come out as plain text.
TEST(Markdown, APageThatBeginsWithAByteOrderMarkKeepsItsHeading)
{
    // Pages imported from files that an editor saved with a mark.
    for (RawHtml raw : {RawHtml::Escape, RawHtml::Keep})
        EXPECT_EQ(renderMarkdown("\xEF\xBB\xBF# Care\n\ntext\n", raw).html,
                  "<h1>Care</h1>\n<p>text</p>\n");
}

TEST(Markdown, StoredPagesShowTheirHtmlAsTextAndLoseScriptLinks)
{
    // The link targets contain parentheses of their own, so the whole target up to the outer
    // bracket must be dropped. The link text and the picture's alt text remain, with an empty
    // address.
    const std::string text = "<script>alert(1)</script>\n\nHi <b onclick=\"x()\">there</b> "
                             "[go](javascript:alert(2)) ![p](javascript:alert(3))\n";
    std::string escaped = renderMarkdown(text, RawHtml::Escape).html;
    EXPECT_EQ(escaped, "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"
                       "<p>Hi &lt;b onclick=&quot;x()&quot;&gt;there&lt;/b&gt; "
                       "<a href=\"\">go</a> <img src=\"\" alt=\"p\" /></p>\n");
    // Keep passes script tags and event attributes through unchanged, so it suits only text whose
    // author may write HTML.
    std::string kept = renderMarkdown(text, RawHtml::Keep).html;
    EXPECT_NE(kept.find("<script>alert(1)</script>"), std::string::npos);
    EXPECT_NE(kept.find("<b onclick=\"x()\">"), std::string::npos);
}

TEST(Markdown, BytesThatAreNotUtf8AreReplaced)
{
    // The literal is split because "b" is a hex digit and would otherwise join the \xff escape.
    // The bad byte becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(renderMarkdown("a\xff"
                             "b\n",
                             RawHtml::Escape)
                  .html,
              "<p>a\xEF\xBF\xBD"
              "b</p>\n");
}

/// Templates held in memory, standing in for the site's layouts.
class MapLoader : public web::TemplateLoader {
public:
    explicit MapLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    web::TemplateSource load(const std::string& name) const override
    {
        auto it = files_.find(name);
        // The environment learns of an unknown layout through this exception, not through an empty
        // source.
        if (it == files_.end())
            throw web::TemplateNotFound(name);
        return {it->second, name, {}};
    }

private:
    std::map<std::string, std::string> files_;
};

// Renders the processor's content on a layout whose blocks hold the defaults T, A, S and B2. A
// default in the output shows that the page never defined that block, while a block defined as
// empty prints nothing.
std::string render(const MarkdownProcessor& p, const base::Json& values = base::Json::object())
{
    web::TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{
        {"base.html", "[{% block fulltitle %}T{% endblock %}|{% block author %}A{% endblock %}]"
                      "<main>{% block wiki %}{% endblock %}</main>"
                      "<aside>{% block sidebar %}S{% endblock %}</aside>"
                      "{% block block2 %}B2{% endblock %}"}}));
    return env.fromString(p.content())->render(values);
}

TEST(MarkdownProcessor, BuildsBlocksFromPageHeaderAndSidebar)
{
    MarkdownProcessor p("base.html", true);
    p.addMarkdown("wiki", "Title: Getting started\nAuthor: Ann\n\n# Welcome\n");
    p.addMarkdown("sidebar", "Title: Index\nAuthor: Bob\n\n* [Start](/wiki/start)\n");
    // An empty block still overrides the layout, so B2 is absent from the rendered text below.
    p.addBlock("block2", "");
    // Metadata holds the header of the latest addMarkdown call alone, although the title and
    // author blocks keep the page's values.
    EXPECT_EQ(p.metadata(), (wiki::Metadata{{"Title", "Index"}, {"Author", "Bob"}}));
    EXPECT_EQ(p.content().substr(0, p.content().find('\n') + 1), "{%extends 'base.html'%}\n");
    EXPECT_NE(p.content().find("{%block block2%}{%endblock%}\n"), std::string::npos);
    EXPECT_EQ(render(p),
              "[Getting started|Ann]<main><h1>Welcome</h1>\n</main>"
              "<aside><ul>\n<li><a href=\"/wiki/start\">Start</a></li>\n</ul>\n</aside>");
}

TEST(MarkdownProcessor, WithoutBlocksGivesTheExtendsLineOnly)
{
    EXPECT_EQ(MarkdownProcessor("wikiedit.html").content(), "{%extends 'wikiedit.html'%}\n");
}

TEST(MarkdownProcessor, LiteralBlocksShowTemplateSyntaxAsWritten)
{
    // The text mixes block ends, expressions, comments, a quote and a backslash, which could each
    // break out of a quoted template string if left unescaped.
    const std::string page = "Title: {{ 7*6 }} & <i>x</i>\n\n"
                             "Code: `{% endblock %}{{ secret }}{# c #}\"\\`\n\n"
                             "    {%endraw%} {{ \"a\"|safe }}\n";
    MarkdownProcessor literal("base.html", true);
    literal.addMarkdown("wiki", page);
    // A value for "secret" is supplied so that an evaluated expression would show up as LEAK.
    std::string shown = render(literal, base::parseJson(R"({"secret": "LEAK"})"));
    EXPECT_EQ(shown, "[{{ 7*6 }} &amp; &lt;i&gt;x&lt;/i&gt;|A]<main><p>Code: <code>{% endblock "
                     "%}{{ secret }}{# c #}&quot;\\</code></p>\n<pre><code>{%endraw%} {{ "
                     "&quot;a&quot;|safe }}\n</code></pre>\n</main><aside>S</aside>B2");

    // Without the literal flag the template syntax stays live: the title's 6*7 becomes 42. Quotes
    // and underscores inside an expression must pass through Markdown untouched, or it would no
    // longer parse.
    MarkdownProcessor site("base.html");
    site.addMarkdown("wiki", "Title: {{ 6*7 }}\n\nHello {{ who }}, `{{ 'x_y' }}` *{% if 1 %}yes{% "
                             "endif %}*\n");
    EXPECT_EQ(render(site, base::parseJson(R"({"who": "Ann"})")),
              "[42|A]<main><p>Hello Ann, <code>x_y</code> <em>yes</em></p>\n</main>"
              "<aside>S</aside>B2");
}

TEST(MarkdownProcessor, FirstHeaderValueWinsAndOtherKeysStayInMetadata)
{
    MarkdownProcessor p("base.html", true);
    // Block2 is merely metadata at this level: the processor loads no file for it, so the layout's
    // B2 stays.
    p.addMarkdown("wiki", "Author: First\nBlock2: x.md\n\nA\n");
    // A lowercase title does not fill the title block, which keeps its default T.
    p.addMarkdown("sidebar", "Author: Second\ntitle: lower\n\nB\n");
    EXPECT_EQ(render(p), "[T|First]<main><p>A</p>\n</main><aside><p>B</p>\n</aside>B2");
    EXPECT_EQ(p.metadata(), (wiki::Metadata{{"Author", "Second"}, {"title", "lower"}}));
}

TEST(WikiPage, MimeTypesSidebarsAndPictureText)
{
    // Only the ending after the last dot counts, and its case matters: "a.tar.jpg" is a JPEG,
    // "x.PNG" has no type.
    const std::vector<std::pair<std::string, std::optional<std::string>>> ids{
        {"a/logo.png", "image/png"},    {"x.jpg", "image/jpeg"},         {"x.jpeg", "image/jpeg"},
        {"x.gif", "image/gif"},         {"a.tar.jpg", "image/jpeg"},     {".png", "image/png"},
        {"x.PNG", std::nullopt},        {"start", std::nullopt},         {"x.", std::nullopt},
        {"a/sidebar.md", std::nullopt}, {"old.docs/page", std::nullopt},
    };
    for (const auto& [id, type] : ids)
        EXPECT_EQ(wiki::getMimeType(id), type) << id;

    // The last path part is replaced by the sidebar name. An id without a slash serves as the
    // folder itself.
    EXPECT_EQ(wiki::sidebarId("a/b/c"), "a/b/sidebar.md");
    EXPECT_EQ(wiki::sidebarId("start"), "start/sidebar.md");
    EXPECT_EQ(wiki::sidebarId(""), "/sidebar.md");

    std::string bytes(100, '\xff');
    std::string text = wiki::imageContent(bytes);
    // 100 bytes make 34 groups of three, the last one padded, so 136 base64 characters. Lines
    // break after 76, giving 76 and 60 characters with a newline each: 138.
    EXPECT_EQ(text.size(), 136u + 2u);
    EXPECT_EQ(text[76], '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(wiki::imageBytes(text), bytes);
    // Empty input gives no lone newline.
    EXPECT_EQ(wiki::imageContent(""), "");
}

} // namespace
} // namespace dravo
