#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "font/font.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>

namespace dravo::label {
namespace {

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(base::Config::load("conf/default.json"));
    return c;
}

// A field with a font and alignment of its own that remembers what it was asked to align.
class TestField : public LabelField {
public:
    TestField(Position pos, std::string font, double size, double direction = 0)
        : LabelField(pos, direction), font(std::move(font)), size(size)
    {
    }
    void useFont(Label& c) override { c.setFont(font, size); }
    void doAlign(Label&, double w, double h) override { aligned = {w, h}; }
    bool underlined() const override { return underline; }
    std::string font;
    double size;
    bool underline = false;
    std::pair<double, double> aligned;
};

std::unique_ptr<Label> canvas()
{
    return Label::make<Label>(catalogue());
}

TEST(LabelText, FitsInOneProportionalStep)
{
    auto c = canvas();
    TestField field({0, 0, 100, 20}, "Helvetica", 60);
    const std::string text = "ABCDEFG";
    const double w60 = c->stringWidth(text, "Helvetica", 60);
    c->genericText(field, text);
    const double fit = std::min(100.0 / w60 * 60, 20.0 / 72.0 * 60);
    const double f = c->roundFontSize(fit);
    EXPECT_NEAR(field.aligned.first, c->stringWidth(text, "Helvetica", f), 1e-9);
    EXPECT_NEAR(field.aligned.second, 1.2 * f, 1e-9);
    EXPECT_EQ(c->_fontsize(), 12); // the field ended: the canvas font is back

    TestField roomy({0, 0, 500, 100}, "Helvetica", 20);
    c->genericText(roomy, "ab");
    EXPECT_NEAR(roomy.aligned.second, 24, 1e-9); // never enlarged
    TestField floor({0, 0, 10, 10}, "Helvetica", 60);
    c->genericText(floor, std::vector<std::string>{"overflowing"}, {1.0}, 8.0);
    EXPECT_NEAR(floor.aligned.second, 1.2 * 7.92, 1e-9);
}

TEST(LabelText, RunsAreLaidOutLeftToRight)
{
    auto c = canvas();
    c->setFont("Helvetica", 10);
    const auto [total, runs] = c->sizeParts({"ab", "cd"}, {1.0, 0.5});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].fSizeWrk, 5.0);
    EXPECT_EQ(runs[1].rPos, runs[0].w);
    EXPECT_EQ(total, runs[0].w + runs[1].w);
    EXPECT_THROW(c->sizeParts({"a", "b"}), base::RangeError);
    const std::vector<std::string> bold{"Helvetica-Bold"};
    const auto [w, one] = c->sizeParts({"abc"}, {1.0}, &bold);
    EXPECT_EQ(one[0].fName, "Helvetica-Bold");
    EXPECT_EQ(c->_fontname(), "Helvetica");
    EXPECT_EQ(c->sizeParts({}).second.size(), 0u);
    // A failure inside a field still ends it.
    LabelField field({0, 0, 100, 20});
    EXPECT_THROW(c->genericText(field, std::vector<std::string>{"a", "b"}), base::RangeError);
    EXPECT_THROW(c->restoreState(), base::RangeError);
}

TEST(LabelText, VerifyFontKnowsTheStandardEncodings)
{
    auto c = canvas();
    // "€", "–" and typographic quotes are in WinAnsi: Helvetica draws them itself.
    EXPECT_EQ(c->verifyFont("12,50 € – “x”", "Helvetica"), "Helvetica");
    EXPECT_EQ(c->verifyFont("", "Helvetica"), "Helvetica");
    EXPECT_EQ(c->verifyFont("Ω", "Helvetica"), "GNU Unifont");
    EXPECT_NE(font::findFont("GNU Unifont"), nullptr);
    EXPECT_THROW(c->verifyFont("a", "Not Registered"), base::KeyError);
    EXPECT_THROW(c->verifyFont("\xFF", "Helvetica"), base::ValueError);
    const PreparedText p = c->prepText("abc Ω", "Helvetica", 10);
    EXPECT_EQ(p.fontName, "GNU Unifont");
    EXPECT_EQ(c->_fontname(), "Helvetica");
}

TEST(LabelText, LoadFontRefusesPathsAndRetriesFailures)
{
    auto c = canvas();
    EXPECT_THROW(c->loadFont("../etc/passwd"), base::SystemError);
    EXPECT_THROW(c->loadFont("a\\b"), base::SystemError);
    EXPECT_THROW(c->loadFont("Missing Font"), base::SystemError);
    EXPECT_FALSE(catalogue().isLoaded("Missing Font"));
    c->loadFont("DejaVu Sans Condensed");
    EXPECT_TRUE(catalogue().isLoaded("DejaVu Sans Condensed"));
    // "HYGothic-Medium" has no archive here: it becomes the Korean CID font.
    c->loadFont("HYGothic-Medium");
    ASSERT_NE(font::findFont("HYGothic-Medium"), nullptr);
    EXPECT_EQ(font::findFont("HYGothic-Medium")->kind(), font::Font::Kind::Cid);
    c->addFont("Unknown CID", "");
    EXPECT_EQ(font::findFont("Unknown CID"), nullptr);
}

TEST(LabelText, EveryDirectionAndScriptIsReadBack)
{
    auto c = canvas();
    c->pageSize = {400, 300};
    c->initialize();
    c->loadFont("DejaVu Sans");
    const struct {
        Position pos;
        double direction;
        const char* text;
    } fields[] = {
        {{10, 250, 390, 290}, 0, "Latin Größe 12,50 €"},
        {{10, 200, 390, 240}, 0, "Ελληνικά"},
        {{10, 150, 390, 190}, 180, "שלום עולם"},
        {{10, 100, 390, 140}, 0, "مرحبا بالعالم"},
        {{10, 10, 60, 90}, 90, "Up"},
        {{70, 10, 120, 90}, 270, "Down"},
    };
    for (const auto& f : fields) {
        TestField field(f.pos, "DejaVu Sans", 24, f.direction);
        c->genericText(field, f.text);
    }
    c->centeredText({150, 10, 390, 40}, "centred");
    c->verticalText({150, 90, 170, 40}, "vert");
    c->verticalCenteredText({180, 90, 200, 40}, "mid");
    testing::PdfFile pdf(c->getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string text = pdf.text();
    for (const auto& f : fields)
        EXPECT_NE(text.find(f.text), std::string::npos) << f.text << "\n" << text;
    for (const char* s : {"centred", "vert", "mid"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    EXPECT_NE(pdf.fonts().find("+DejaVu Sans"), std::string::npos);
}

TEST(LabelText, FallbackTextIsDrawnInTheFallbackFont)
{
    auto c = canvas();
    c->setFont("Helvetica", 20);
    c->centeredText({10, 10, 300, 60}, "Ωmega");
    c->verticalText({310, 300, 340, 100}, "Ωmega");
    EXPECT_EQ(c->_fontname(), "Helvetica");
    testing::PdfFile pdf(c->getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    EXPECT_NE(pdf.fonts().find("GNU Unifont"), std::string::npos) << pdf.fonts();
    EXPECT_EQ(pdf.fonts().find("Helvetica"), std::string::npos) << pdf.fonts();
    EXPECT_NE(pdf.text().find("Ωmega"), std::string::npos);
}

// The text of each line as pdftotext gives it, without the embedding controls it sets around
// right-to-left and left-to-right stretches.
std::vector<std::string> textLines(const testing::PdfFile& pdf)
{
    std::vector<std::string> lines;
    std::u32string line;
    for (char32_t c : base::toUtf32(pdf.text())) {
        if (c == U'\n') {
            if (!line.empty())
                lines.push_back(base::toUtf8(line));
            line.clear();
        } else if ((c < 0x202A || c > 0x202E) && c != U'\f') {
            line += c;
        }
    }
    return lines;
}

// The same document with its marked-content spans taken out and the strings they cut apart
// joined again: what the page held before text extractors were told anything.
std::string withoutSpans(const testing::PdfFile& pdf)
{
    const testing::TempDir dir;
    const std::string qdf = dir / "qdf.pdf", plain = dir / "plain.pdf";
    EXPECT_EQ(
        testing::runProgram({"qpdf", "--qdf", "--object-streams=disable", pdf.path(), qdf}).status,
        0);
    std::string text = base::readFile(qdf);
    const auto erase = [&](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.erase(at, text.find(to, at) + to.size() - at);
    };
    erase("/Span <<", "BDC\n");
    erase("\nEMC", "EMC");
    erase("> Tj\n<", "<");
    dir.write("plain.qdf", text);
    const testing::Decoded fixed = testing::runProgram({"fix-qdf", dir / "plain.qdf"});
    EXPECT_EQ(fixed.status, 0);
    return fixed.output;
}

TEST(LabelText, RightToLeftTextIsCopiedInLogicalOrder)
{
    const struct {
        const char* text;
        int spans;
    } cases[] = {
        {"سلام", 1},            // a lam-alef ligature
        {"لا إله إلا الله", 2}, // one of them the first word, drawn at the right end
        {"بلا", 1},             // the first glyph drawn
        {"سلام 25", 1},         // beside a number
        {"مرحبا بالعالم", 0},   // alef before lam: no ligature
        {"שלום 12", 0},
        {"Latin 12,50 €", 0},
    };
    auto c = canvas();
    c->pageSize = {400, 380};
    c->initialize();
    c->loadFont("DejaVu Sans");
    double top = 370;
    for (const auto& k : cases) {
        TestField field({10, top - 40, 390, top}, "DejaVu Sans", 24);
        c->genericText(field, k.text);
        top -= 50;
    }
    const testing::PdfFile pdf(c->getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::vector<std::string> lines = textLines(pdf);
    ASSERT_EQ(lines.size(), std::size(cases)) << pdf.text();
    const std::string content = pdf.pageContents().at(0);
    int spans = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].text);
        spans += cases[i].spans;
    }
    EXPECT_EQ(testing::count(content, "/ActualText"), spans) << content;
    EXPECT_EQ(testing::count(content, "BDC"), testing::count(content, "EMC"));

    // The spans change nothing on the page.
    const testing::PdfFile plain(withoutSpans(pdf));
    EXPECT_EQ(testing::count(plain.pageContents().at(0), "BDC"), 0);
    EXPECT_EQ(base::readFile(plain.render(1, 150)), base::readFile(pdf.render(1, 150)));
}

// A field whose ending fails, as a command's can when its restore cannot be written.
class BrokenEndField : public LabelField {
public:
    using LabelField::LabelField;
    void end(Label& canvas) override
    {
        LabelField::end(canvas);
        throw base::ValueError("cannot end the field");
    }
};

TEST(LabelText, AFailureInEndingAFieldReachesTheCaller)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    auto c = canvas();
    BrokenEndField field({10, 10, 200, 40});
    EXPECT_THROW(
        try { c->genericText(field, "fine"); } catch (const base::ValueError& e) {
            EXPECT_STREQ(e.what(), "cannot end the field");
            throw;
        },
        base::ValueError);
    // The error of the text itself goes on; the failed ending is logged beside it.
    EXPECT_THROW(
        try { c->genericText(field, "\xff"); } catch (const base::ValueError& e) {
            EXPECT_STREQ(e.what(), "text is not UTF-8");
            throw;
        },
        base::ValueError);
    EXPECT_TRUE(log->contains("Cannot end a field"));
    EXPECT_THROW(c->restoreState(), base::RangeError); // both fields were ended
}

} // namespace
} // namespace dravo::label
