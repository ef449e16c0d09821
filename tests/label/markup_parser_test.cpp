#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "label/text/markup_parser.h"

#include <gtest/gtest.h>

namespace dravo::label {
namespace {

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(base::Config::load("conf/default.json"));
    return c;
}

// A canvas that records the fonts it is asked to load, and can refuse one.
class FontRecorder : public Label {
public:
    using Label::Label;
    void loadFont(const std::string& name) override
    {
        if (name == refuse)
            throw base::SystemError("no font file for " + name);
        loaded.push_back(name);
    }
    std::vector<std::string> loaded;
    std::string refuse;
};

ParagraphRun run(std::string text, std::string font, double size = 1.0, bool underline = false)
{
    return {std::move(text), underline, std::move(font), size};
}

std::vector<ParagraphRun> combined(std::string_view content, std::string font = "Helvetica",
                                   bool underline = false)
{
    MarkupParser parser(catalogue(), std::move(font), 1.0, underline);
    parser.parse(content);
    return parser.getCombined();
}

TEST(MarkupParser, WorkedExample)
{
    const std::vector<ParagraphRun> expected{run("A", "Helvetica"), run("B", "Helvetica-Bold"),
                                             ParagraphRun{}, run("C", "Helvetica", 1.1),
                                             run("D", "Helvetica-Oblique", 1.1)};
    EXPECT_EQ(combined("A<bold>B</bold><para></para><increase>C<italic>D</italic></increase>"),
              expected);
}

TEST(MarkupParser, EveryPieceOfCharacterDataIsARun)
{
    struct Case {
        const char* content;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"", {}},
        {"plain  text ", {"plain  text "}},
        {"a&amp;b", {"a", "&", "b"}},
        {"x\ny", {"x", "\n", "y"}},
        {"x\r\ny", {"x", "\n", "y"}},
        {"a&#65;<!-- note -->b<?pi data?>c", {"a", "A", "b", "c"}},
        {"<![CDATA[<bold>]]>", {"<bold>"}},
    };
    for (const Case& c : cases) {
        const auto runs = combined(c.content);
        std::vector<std::string> texts;
        for (const auto& r : runs) {
            ASSERT_FALSE(r.isParagraphEnd()) << c.content;
            EXPECT_EQ(r.font, "Helvetica") << c.content;
            EXPECT_EQ(r.relSize, 1.0) << c.content;
            texts.push_back(*r.text);
        }
        EXPECT_EQ(texts, c.texts) << c.content;
    }
}

TEST(MarkupParser, ElementsSetStylesThatOnlyTheirEndTakesBack)
{
    struct Case {
        const char* content;
        const char* base;
        ParagraphRun last;
    };
    const Case cases[] = {
        {"<bold><italic>x</italic></bold>", "Helvetica", run("x", "Helvetica-BoldOblique")},
        {"<bold><bold>x</bold></bold>", "Helvetica", run("x", "Helvetica-Bold")},
        {"<italic>x</italic>", "Times-Roman", run("x", "Times-Italic")},
        // The base font's own style does not carry over.
        {"x", "Helvetica-Bold", run("x", "Helvetica")},
        {"<Bold>x</Bold>", "Helvetica", run("x", "Helvetica")},
        {"<doc a='1'>x</doc>", "Helvetica", run("x", "Helvetica")},
        {"<underline><b>x</b></underline>", "Helvetica", run("x", "Helvetica", 1.0, true)},
        {"<bold>a</bold>x", "Helvetica", run("x", "Helvetica")},
        {"<decrease>x</decrease>", "Helvetica", run("x", "Helvetica", 1.0 / 1.1)},
        {"<increase><increase>x</increase></increase>", "Helvetica",
         run("x", "Helvetica", 1.1 * 1.1)},
        {"<increase><decrease>x</decrease></increase>", "Helvetica", run("x", "Helvetica")},
        {"<bold>x</bold>", "Symbol", run("x", "Symbol")},
        {"<bold>x</bold>", "MyUploadedFont", run("x", "MyUploadedFont")},
    };
    for (const Case& c : cases) {
        const auto runs = combined(c.content, c.base);
        ASSERT_FALSE(runs.empty()) << c.content;
        EXPECT_EQ(runs.back(), c.last) << c.content;
    }
    // An underline set from the start stays on everywhere.
    EXPECT_EQ(combined("<bold>x</bold>", "Helvetica", true).back(),
              run("x", "Helvetica-Bold", 1.0, true));
    EXPECT_EQ(combined("<increase><decrease>x</decrease></increase>").back().relSize, 1.0);
}

TEST(MarkupParser, ParagraphEndsComeOnlyFromParaElements)
{
    EXPECT_EQ(combined("<para></para>"), std::vector<ParagraphRun>{ParagraphRun{}});
    const std::vector<ParagraphRun> expected{run("A", "Helvetica"), ParagraphRun{},
                                             run("B", "Helvetica")};
    EXPECT_EQ(combined("<para>A</para>B"), expected);
}

TEST(MarkupParser, ListsStayParallelAndCombiningEmptiesThem)
{
    MarkupParser parser(catalogue());
    EXPECT_TRUE(parser.getCombined().empty());
    parser.parse("a<para>b</para>");
    ASSERT_EQ(parser.text.size(), 3u);
    EXPECT_EQ(parser.font.size(), 3u);
    EXPECT_FALSE(parser.text[2] || parser.font[2] || parser.relFontSize[2] || parser.underline[2]);
    parser.parse("c"); // a new parse starts afresh
    ASSERT_EQ(parser.text.size(), 1u);
    EXPECT_EQ(parser.getCombined().size(), 1u);
    EXPECT_TRUE(parser.text.empty() && parser.underline.empty() && parser.font.empty() &&
                parser.relFontSize.empty());
    EXPECT_TRUE(parser.getCombined().empty());
}

TEST(MarkupParser, MalformedContentFailsWithWhatCameBefore)
{
    for (const char* bad : {"a & b", "a < b", "&nbsp;", "<bold>x", "<b><i></b></i>", "x</bold>"}) {
        MarkupParser parser(catalogue());
        EXPECT_THROW(parser.parse(bad), base::ParseError) << bad;
    }
    MarkupParser parser(catalogue());
    EXPECT_THROW(parser.parse("one<bold>two & three</bold>"), base::ParseError);
    ASSERT_FALSE(parser.text.empty());
    EXPECT_EQ(parser.text.front(), "one");
}

TEST(MarkupParser, ChosenFontsAreLoadedOnTheCanvasAndMissingStylesLogged)
{
    base::logger("markup").setLevel(base::LogLevel::Debug);
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    auto canvas = Label::make<FontRecorder>(catalogue());

    MarkupParser parser(catalogue(), "Helvetica", 1.0, false, canvas.get());
    parser.parse("a<bold>b</bold>");
    EXPECT_EQ(canvas->loaded, (std::vector<std::string>{"Helvetica", "Helvetica-Bold"}));

    MarkupParser symbol(catalogue(), "Symbol", 1.0, false, canvas.get());
    symbol.parse("<bold>x</bold>");
    EXPECT_EQ(canvas->loaded.back(), "Symbol");
    EXPECT_TRUE(captured->contains("Font not found for ['Symbol', 1.0, True, False, False]"));
    MarkupParser uploaded(catalogue(), "abc123", 1.0, false, canvas.get());
    uploaded.parse("x");
    EXPECT_TRUE(captured->contains("Font family not found for abc123"));

    // A font that cannot be loaded stops the parse.
    canvas->refuse = "Helvetica-Bold";
    MarkupParser refused(catalogue(), "Helvetica", 1.0, false, canvas.get());
    EXPECT_THROW(refused.parse("a<bold>b</bold>c"), base::SystemError);
    EXPECT_EQ(refused.text.size(), 1u);
    EXPECT_EQ(refused.font.size(), 1u);
    base::logger("markup").setLevel(base::LogLevel::NotSet);
}

} // namespace
} // namespace dravo::label
