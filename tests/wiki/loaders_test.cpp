/*
 * Writes Markdown pages to a temporary folder or a database, loads them by name and compares the
 * template source that comes back. Nothing is rendered here, so the expected strings pin the exact
 * block order, line breaks and escaping. The file-based tests share one fixture that owns the
 * folder and a file loader over it, while the database test creates its tables before saving
 * pages.
 */
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/temp_dir.h"
#include "web/template_environment.h"
#include "wiki/md_loader.h"
#include "wiki/wiki_loader.h"
#include "wiki/wiki_page.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

struct Site {
    Site()
    {
        dir.write("mdbase.html", "");
        files = std::make_shared<web::FileTemplateLoader>(std::vector<std::string>{dir / ""});
    }
    std::string load(const std::string& name) const
    {
        // A new MdLoader serves each call, so only the file loader is shared between loads.
        return wiki::MdLoader(files).load(name).text;
    }

    // Declared before the loader, so the folder is created first and removed last.
    dravo::testing::TempDir dir;
    std::shared_ptr<web::FileTemplateLoader> files;
};

bool has(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

TEST(MdLoader, BuildsThePageWithFallbackBlocksSidebarAndLinks)
{
    Site site;
    // Block21 gives a path from the root, not one relative to de/help.
    site.dir.write("de/help/start.md",
                   "Title: Hilfe\nBlock21: de/parts/intro.md\n\n# {{ 'x_y' }}\n");
    site.dir.write("de/parts/intro.md", "\xEF\xBB\xBFIntro *{{ who }}*\n");
    // Only the English folder has a sidebar, so the German page must fall back to it. Its Author
    // fills the gap the page leaves, but its Title must not replace "Hilfe".
    site.dir.write("en/help/sidebar.md", "Title: Index\nAuthor: Ann\n\n- [Start](start.md)\n");
    std::string t = site.load("de/help/start.md");
    EXPECT_EQ(t, "{%extends 'mdbase.html'%}\n"
                 "{%block wiki%}<h1>{{ 'x_y' }}</h1>\n{%endblock%}\n"
                 "{%block fulltitle%}Hilfe{%endblock%}\n"
                 "{%block block21%}<p>Intro <em>{{ who }}</em></p>\n{%endblock%}\n"
                 "{%block block22%}{%endblock%}\n"
                 "{%block block23%}{%endblock%}\n"
                 "{%block sidebar%}<ul>\n<li><a href=\"start.md\">Start</a></li>\n</ul>\n"
                 "{%endblock%}\n{%block author%}Ann{%endblock%}\n"
                 "{%block header%}"
                 "<link rel='alternate' hreflang='en' href='/en/help/start.md'></link>\n"
                 "<link rel='alternate' hreflang='cn' href='/cn/help/start.md'></link>\n"
                 "<link rel='alternate' hreflang='x-default' href='/en/help/start.md'></link>\n"
                 "{%endblock%}\n");
}

TEST(MdLoader, ChoosesBlocksByExactKeysAndEscapesLinkPaths)
{
    Site site;
    // With both keys present, Block2 wins and no block21 is written.
    site.dir.write("en/a.md", "Block2: en/b.md\nBlock21: en/b.md\n\nA\n");
    site.dir.write("en/b.md", "B\n");
    // Keys are case-sensitive: this lowercase block2 is ignored and the block stays empty.
    site.dir.write("en/it's{x}.md", "block2: en/b.md\n\nC\n");
    std::string both = site.load("en/a.md");
    EXPECT_TRUE(has(both, "{%block block2%}<p>B</p>\n{%endblock%}"));
    EXPECT_FALSE(has(both, "block21"));
    EXPECT_TRUE(has(both, "hreflang='de' href='/de/a.md'"));
    std::string lower = site.load("en/it's{x}.md");
    EXPECT_TRUE(has(lower, "{%block block2%}{%endblock%}"));
    // A raw quote would end the href attribute, and raw braces could read as template syntax, so
    // both become character references.
    EXPECT_TRUE(has(lower, "href='/de/it&#39;s&#123;x&#125;.md'"));

    // Neither an fr page nor one outside a language folder gets alternate links.
    site.dir.write("fr/x.md", "");
    site.dir.write("top.md", "\xEF\xBB\xBF\xEF\xBB\xBFT\n");
    EXPECT_FALSE(has(site.load("fr/x.md"), "block header"));
    std::string top = site.load("top.md");
    // The file's own mark goes; a second one is text.
    EXPECT_TRUE(has(top, "<p>\xEF\xBB\xBFT</p>\n{%endblock%}")) << top;
    EXPECT_FALSE(has(top, "header"));
    EXPECT_TRUE(has(site.load("fr/x.md"), "{%block wiki%}{%endblock%}"));
}

TEST(MdLoader, RefusesOtherNamesMissingFilesAndPathsOutside)
{
    Site site;
    site.dir.write("en/x.md", "Block2: en/gone.md\n\nX\n");
    site.dir.write("secret.md", "S\n");
    // The explicit length 11 keeps the zero byte and the ".md" after it; without it the string
    // would end at "en/x.md". The uppercase ending and both kinds of ".." path are refused too.
    const std::vector<std::string> names{
        "mdbase.html",     "index.html",        "en/x.MD",
        "en/gone.md",      "gone.md",           "en/x.md",
        "de/../secret.md", "de\\..\\secret.md", std::string("en/x.md\0.md", 11)};
    for (const std::string& name : names) {
        try {
            site.load(name);
            ADD_FAILURE() << name;
        } catch (const web::TemplateNotFound& e) {
            // A missing further file is reported under its own name, so the chain can try on.
            EXPECT_EQ(e.name(), name == "en/x.md" ? "en/gone.md" : name);
        }
    }
}

TEST(WikiLoader, BuildsLiteralPagesWithTheirFolderSidebar)
{
    dravo::testing::StoreFixture store;
    wiki::createTables(store.db);
    // Stores the id as the key as well, since a page is looked up by its path.
    auto save = [&](const std::string& id, const std::string& content) {
        wiki::Wiki page;
        page.key_name = page.id = id;
        page.content = content;
        store::put(store.db, page);
    };
    // The stray endblock tag must stay inside a quoted template string, or it would close the wiki
    // block early.
    save("a/b/c", "Title: C\n\n{% endblock %}\n");
    save("a/b/sidebar.md", "Side\n");
    wiki::WikiLoader loader(store.db);
    EXPECT_EQ(loader.load("/wiki/a/b/c").text,
              "{%extends 'wikibase.html'%}\n"
              "{%block wiki%}{{ \"<p>{% endblock %}</p>\n\"|safe }}{%endblock%}\n"
              "{%block fulltitle%}{{ \"C\"|safe }}{%endblock%}\n"
              "{%block sidebar%}{{ \"<p>Side</p>\n\"|safe }}{%endblock%}\n"
              "{%block block2%}{%endblock%}\n");
    // An id with no stored page extends the edit layout and still gets its folder's sidebar.
    EXPECT_EQ(loader.load("/wiki/a/b/new").text,
              "{%extends 'wikiedit.html'%}\n"
              "{%block sidebar%}{{ \"<p>Side</p>\n\"|safe }}{%endblock%}\n"
              "{%block block2%}{%endblock%}\n");
    // The sidebar page itself shows in both blocks.
    EXPECT_EQ(loader.load("/wiki/a/b/sidebar.md").text.find("{%block sidebar%}") !=
                  std::string::npos,
              true);
    // Results are neither up to date nor kept, even for a page that is not stored.
    EXPECT_FALSE(loader.load("/wiki/x").upToDate());
    EXPECT_FALSE(loader.load("/wiki/x").keep);
    EXPECT_THROW(loader.load("wiki/x"), web::TemplateNotFound);
    EXPECT_THROW(loader.load("index.html"), web::TemplateNotFound);
}

} // namespace
} // namespace dravo
