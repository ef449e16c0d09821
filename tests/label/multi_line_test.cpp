#include "base/config.h"
#include "base/error.h"
#include "font/font_catalogue.h"
#include "font/hyphen_dictionary.h"
#include "label/canvas/label.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"
#include "label/text/multi_line.h"
#include "pdf/dots.h"
#include "support/pdf_tools.h"

#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace dravo::label {
namespace {

using namespace std::chrono_literals;

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(base::Config::load("conf/default.json"));
    return c;
}

// One printer dot of the canvas, and an offset floored to whole dots as `translate` does.
const double kPixel = Label::make<Label>(catalogue())->pixelSize;

double snap(double d)
{
    return pdf::floorToDots(d, kPixel);
}

// A field with a font of its own that puts the block at its top, as "NW" does.
class TestField : public LabelField {
public:
    TestField(Position pos, std::string font = "Helvetica", double size = 10)
        : LabelField(pos), font(std::move(font)), size(size)
    {
    }
    std::pair<double, double> normalizePosition(Label& c, bool passthru, bool clip) override
    {
        clipped = clip;
        avail = LabelField::normalizePosition(c, passthru, clip);
        return avail;
    }
    void useFont(Label& c) override { c.setFont(font, size); }
    void doAlign(Label& c, double w, double h) override
    {
        aligned = {w, h};
        c.translate(0, avail.second - h);
    }
    bool underlined() const override { return underline; }
    std::string font;
    double size;
    bool underline = false;
    bool clipped = false;
    std::pair<double, double> avail, aligned;
};

std::unique_ptr<Label> canvas()
{
    return Label::make<Label>(catalogue());
}

MultiLineSettings settings(std::string justify = "LEFT", double fontSize = 10)
{
    MultiLineSettings s;
    s.justify = std::move(justify);
    s.fontSize = fontSize;
    return s;
}

FittedBlock fitted(const MultiLine::Text& text, double width, double height,
                   const MultiLineSettings& s, Label* on = nullptr)
{
    auto c = canvas();
    Label& use = on ? *on : *c;
    TestField field({0, 0, width, height}, s.font, s.fontSize);
    return MultiLine(text).fit(use, field, width, height, s);
}

// Each line as its runs' texts joined by "|", with "/" after a line that ends its paragraph.
std::vector<std::string> shape(const FittedBlock& b)
{
    std::vector<std::string> out;
    for (const LineEntry& e : b.lines) {
        std::string s;
        for (const LineRun& r : e.line)
            s += (s.empty() ? "" : "|") + r.text;
        out.push_back(s + (e.term ? "/" : ""));
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(MultiLineWrapping, PlainTextBecomesParagraphsAndListItems)
{
    struct Case {
        const char* text;
        const char* listStart;
        Lines lines;
    };
    const Case cases[] = {
        {"", "", {"/", "/"}},
        {"Hello world", "", {"Hello| world/", "/"}},
        {"a\n\nb", "", {"a/", "/", "b/", "/"}},
        {"x\n\ny", "1", {"1.| x/", "/", "2.| y/", "/"}},
        {"x\ny", "5", {"1.| x/", "2.| y/", "/"}},
        {"x\ny", "+", {"+| x/", "+| y/", "/"}},
        // White space of every kind separates words; only a line feed makes a paragraph.
        {"a\u00A0b\tc\u3000d\u200Be", "", {"a| b| c| d\u200Be/", "/"}},
        // A carriage return left by CR LF line ends makes a line of its own non-empty.
        {"a\r\n\r\nb", "+", {"+| a/", "+/", "+| b/", "/"}},
    };
    for (const Case& c : cases) {
        MultiLineSettings s = settings();
        s.listStart = c.listStart;
        const FittedBlock b = fitted(std::string(c.text), 500, 400, s);
        EXPECT_EQ(shape(b), c.lines) << c.text;
        EXPECT_EQ(b.lineCount, c.lines.size()) << c.text;
        EXPECT_EQ(b.fontSize, 10) << c.text; // it fits at the field's own size
    }
    const FittedBlock hello = fitted(std::string("Hello world"), 500, 400, settings());
    EXPECT_EQ(hello.lines[0].line[1].display, " world");
}

TEST(MultiLineWrapping, MarkupRunsKeepTheirAttributesAndEndParagraphsOnlyAtParagraphEnds)
{
    const std::vector<ParagraphRun> runs{{"one\ntwo", false, "Helvetica", 1.0},
                                         {"bold", true, "Helvetica-Bold", 1.1},
                                         {},
                                         {"last", false, "Helvetica", 1.0}};
    const FittedBlock b = fitted(runs, 500, 400, settings());
    EXPECT_EQ(shape(b), (Lines{"one| two| bold/", "last/"}));
    const LineRun& bold = b.lines[0].line[2];
    EXPECT_EQ(bold, (LineRun{" bold", true, "Helvetica-Bold", 1.1, " bold"}));
    // Markup that holds no text draws no line of text.
    EXPECT_EQ(shape(fitted(std::vector<ParagraphRun>{}, 500, 400, settings())), (Lines{"/"}));
}

TEST(MultiLineWrapping, AWordThatDoesNotFitStartsTheNextLine)
{
    auto c = canvas();
    c->setFont("Helvetica", 10);
    const double width = c->stringWidth("aaaa bbbb") - 0.5;
    EXPECT_EQ(shape(fitted(std::string("aaaa bbbb"), width, 400, settings(), c.get())),
              (Lines{"aaaa", "bbbb/", "/"}));
    // A word wider than the whole line gets an empty line before it.
    const double narrow = c->stringWidth("aaaa") - 0.5;
    EXPECT_EQ(shape(fitted(std::string("aaaa"), narrow, 400, settings(), c.get())),
              (Lines{"", "aaaa/", "/"}));
    // Without a dictionary for the language nothing is hyphenated, and that is no error.
    MultiLineSettings unknown = settings();
    unknown.dictLanguage = "xx";
    EXPECT_EQ(shape(fitted(std::string("aaaa bbbb"), width, 400, unknown, c.get())),
              (Lines{"aaaa", "bbbb/", "/"}));
}

TEST(MultiLineWrapping, ALongGermanWordIsHyphenatedFromTheDictionary)
{
    const std::string word = "Donaudampfschifffahrtsgesellschaft";
    auto c = canvas();
    c->setFont("Helvetica", 10);
    const double width = 60;
    MultiLineSettings s = settings("CENTER");
    s.dictLanguage = "de";
    const FittedBlock b = fitted(word, width, 400, s, c.get());
    ASSERT_GE(b.lines.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < b.lines.size(); ++i) {
        ASSERT_EQ(b.lines[i].line.size(), 1u) << i;
        const std::string& piece = b.lines[i].line[0].text;
        EXPECT_LE(c->stringWidth(piece), width) << piece;
        const bool last = i + 2 == b.lines.size();
        EXPECT_EQ(piece.ends_with("-"), !last) << piece;
        EXPECT_EQ(b.lines[i].term, last) << piece;
        joined += last ? piece : piece.substr(0, piece.size() - 1);
        // The widest line counts its hyphenated head.
        EXPECT_GE(b.maxWidth, c->stringWidth(piece)) << piece;
    }
    EXPECT_EQ(joined, word);
    // The head taken is the longest one that fits.
    const auto splits = font::HyphenDictionary::forLanguage("de")->iterate(word);
    const auto first = std::find_if(splits.begin(), splits.end(), [&](const auto& s) {
        return c->stringWidth(s.first + "-") <= width;
    });
    ASSERT_NE(first, splits.end());
    EXPECT_EQ(b.lines[0].line[0].text, first->first + "-");
}

TEST(MultiLineFitting, TheSizeShrinksByTheRootOfTheOverflowUntilTheBlockFits)
{
    // Five lines whatever the size: four short paragraphs and the closing empty line. They
    // are drawn a whole number of printer dots apart, the leading rounded up, and are counted
    // so. The size shrinks by the leading's overflow while the leading overflows, then by the
    // drawn spacing's.
    const auto step = [](double size) { return -snap(-1.2 * size); };
    double expected = 10, add = 2.5;
    while (5 * step(expected) > 30) {
        const double counted = 5 * 1.2 * expected <= 30 ? step(expected) : 1.2 * expected;
        expected = expected / std::sqrt(5 * counted / 30 + 0.001) + add;
        add = add * 0.1;
    }
    ASSERT_NE(expected, 10);
    const FittedBlock b = fitted(std::string("a\nb\nc\nd"), 500, 30, settings());
    EXPECT_NEAR(b.fontSize, expected, 1e-9);
    EXPECT_EQ(b.lineCount, 5u);
    EXPECT_LE(5 * step(b.fontSize), 30);

    // A minimum above the reduced size is taken as it stands, and the overflow is dropped.
    MultiLineSettings floor = settings();
    floor.minFontSize = 9;
    const FittedBlock cut = fitted(std::string("a\nb\nc\nd"), 500, 30, floor);
    EXPECT_EQ(cut.fontSize, 9);
    EXPECT_EQ(cut.lineCount, 2u); // floor(30 / 10.8)
    EXPECT_EQ(shape(cut), (Lines{"a/", "b/"}));
}

TEST(MultiLineFitting, AtTheMinimumSizeTheBlockTakesTheFieldsCapacity)
{
    MultiLineSettings s = settings();
    s.minFontSize = 10;
    const FittedBlock roomy = fitted(std::string("a"), 500, 100, s);
    EXPECT_EQ(roomy.lineCount, 8u); // floor(100 / 12), more than the two lines
    EXPECT_EQ(roomy.lines.size(), 2u);

    // Lines of 12.06 points are drawn 101 printer dots apart, 12.12 points: a field of eight
    // leadings holds seven of them.
    const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8";
    MultiLineSettings odd = settings("LEFT", 10.05);
    odd.minFontSize = 10.05;
    const FittedBlock seven = fitted(eight, 500, 8 * 12.06, odd);
    EXPECT_EQ(seven.lineCount, 7u);
    EXPECT_EQ(shape(seven), (Lines{"1/", "2/", "3/", "4/", "5/", "6/", "7/"}));
    // Lines one dot apart come no closer at a smaller size: what does not fit then is cut.
    const FittedBlock dots = fitted(eight, 500, 3.5 * kPixel, settings());
    EXPECT_EQ(dots.lineCount, 3u);
    EXPECT_EQ(shape(dots), (Lines{"1/", "2/", "3/"}));

    // In a list the cut moves back before the item it would split, or stops at an empty line.
    auto c = canvas();
    c->setFont("Helvetica", 10);
    const double width = c->stringWidth("+ one") - 0.5;
    s.listStart = "+";
    const std::string items = "one two\nseven";
    // The items "+" and "+": bullet, one, two / bullet, seven / and the closing empty line.
    ASSERT_EQ(shape(fitted(items, width, 400, s, c.get())),
              (Lines{"+", "one", "two/", "+", "seven/", "/"}));
    EXPECT_EQ(shape(fitted(items, width, 4 * 12 + 1, s, c.get())), (Lines{"+", "one", "two/"}));
    EXPECT_EQ(shape(fitted(items, width, 5 * 12 + 1, s, c.get())),
              (Lines{"+", "one", "two/", "+", "seven/"}));
    EXPECT_EQ(shape(fitted(items, width, 2 * 12 + 1, s, c.get())), Lines{});
}

TEST(MultiLineFitting, ColumnsShareTheWidthAndCountWholeRows)
{
    MultiLineSettings s = settings();
    s.numColumns = 3;
    const FittedBlock three = fitted(std::string("a"), 300, 100, s);
    EXPECT_EQ(three.wrkWidth, 300.0 / 3 - 10.0 * 2 / 3);
    EXPECT_EQ(three.colSpace, 10);
    EXPECT_EQ(three.wrkHeight, 300);
    EXPECT_NEAR(3 * three.wrkWidth + 2 * three.colSpace, 300, 1e-12);
    s.numColumns = 2;
    EXPECT_EQ(fitted(std::string("a\nb\nc\nd"), 300, 100, s).lineCount, 6u);
    // No count below one column: 0 at the minimum size is one column.
    for (int columns : {0, -2}) {
        s.numColumns = columns;
        s.minFontSize = 10;
        const FittedBlock one = fitted(std::string("a"), 300, 100, s);
        EXPECT_EQ(one.wrkWidth, 300);
        EXPECT_EQ(one.lineCount, 8u);
    }
}

TEST(MultiLineFitting, SizesThatCannotBeFittedFailAndEndTheField)
{
    auto c = canvas();
    for (double size : {0.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
        TestField field({0, 0, 100, 100}, "Helvetica", size);
        EXPECT_THROW(MultiLine(std::string("text")).draw(*c, field, settings("LEFT", size)),
                     base::ValueError)
            << size;
    }
    TestField flat({0, 50, 100, 50});
    EXPECT_THROW(MultiLine(std::string("text")).draw(*c, flat, settings()), base::ValueError);
    // Every field was ended: nothing is left saved on the canvas.
    EXPECT_THROW(c->restoreState(), base::RangeError);
}

// Blocks whose fitting takes seconds: hyphenated into fifty columns of a few points from an
// enormous size down, as many words as a command draws, or one word of thousands of letters
// whose every line is another split of its rest. Their drawing ends at its deadline within the
// fitting, not after it.
TEST(MultiLineFitting, ABlockEndsAtItsDrawingsDeadlineWhileItIsFitted)
{
    std::string words;
    while (words.size() < 95000)
        words += "Donaudampfschifffahrtsgesellschaft Kapitän ";
    std::string word;
    while (word.size() < 5000)
        word += "Donaudampfschifffahrtsgesellschaft";
    MultiLineSettings s = settings("BLOCK", 100000);
    s.numColumns = 50;
    s.dictLanguage = "de";
    ASSERT_TRUE(font::HyphenDictionary::forLanguage("de")) << "read before the drawings begin";
    for (const std::string& text : {words, word}) {
        const DrawingTask task({.timeout = 50ms});
        try {
            fitted(text, 190, 70, s);
            ADD_FAILURE() << "fitted to the end past its deadline: " << text.substr(0, 40);
        } catch (const DesignFault& fault) {
            EXPECT_EQ(fault.report().reason, overTimeReason(task.limits()));
        }
    }
}

TEST(MultiLineIndent, ListLinesHangBehindTheirMarker)
{
    auto c = canvas();
    c->setFont("Helvetica", 10);
    const double bullet = c->stringWidth("+ "), number = c->stringWidth("1. ");
    auto line = [](std::string first) {
        return std::vector<LineRun>{{first, false, "Helvetica", 1.0, first}};
    };
    struct Case {
        const char* listStart;
        const char* first;
        double indent;
    };
    const Case cases[] = {
        {"", "+", 0},           {"1", "1.", 0},      {"1", "12.", 0},        {"1", "42", 0},
        {"1", "3.", 0},         {"1", "1e3", 0},     {"1", "inf", 0},        {"1", "nan", 0},
        {"1", "world", number}, {"1", "0", number},  {"1", "0.0", number},   {"1", "-0", number},
        {"+", "+", 0},          {"+", "+x", bullet}, {"+", "apple", bullet},
    };
    for (const Case& k : cases)
        EXPECT_EQ(getLineIndent(*c, line(k.first), std::string(k.listStart)), k.indent)
            << k.listStart << " " << k.first;
    EXPECT_EQ(getLineIndent(*c, {}, std::string("+")), 0);
    EXPECT_EQ(getLineIndent(*c, line("x"), std::nullopt), 0);
    // The indent follows the canvas's current font.
    c->setFont("Helvetica", 20);
    EXPECT_EQ(getLineIndent(*c, line("x"), std::string("+")), 2 * bullet);
}

TEST(MultiLinePreparation, WordsComeInDisplayForm)
{
    const MultiLine block{std::string()};
    EXPECT_EQ(block.prepLine("Label42"), "Label42");
    EXPECT_EQ(block.prepLine("שלום"), "םולש");
    // Arabic letters in their joining forms, in display order: meem initial, ra final.
    EXPECT_EQ(block.prepLine("مر"), "\uFEAE\uFEE3");
    EXPECT_EQ(block.prepLine("مر"), "\uFEAE\uFEE3"); // the second time from the memo
}

// ---- drawing, read back from the PDF ----

std::vector<testing::WordBox> drawn(const MultiLine::Text& text, Position pos,
                                    const MultiLineSettings& s,
                                    std::function<void(Label&)> prepare = {})
{
    auto c = canvas();
    if (prepare)
        prepare(*c);
    TestField field(pos, s.font, s.fontSize);
    MultiLine(text).draw(*c, field, s);
    return testing::PdfFile(c->getpdfdata()).words();
}

// The lines drawn, from the top: the left and right end of the words on each, and its top.
struct DrawnLine {
    double left, right, top;
};

std::vector<DrawnLine> drawnLines(const std::vector<testing::WordBox>& found)
{
    std::vector<DrawnLine> lines;
    for (const testing::WordBox& b : found) {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const DrawnLine& l) { return std::abs(l.top - b.yMin) < 1; });
        if (it == lines.end())
            lines.push_back({b.xMin, b.xMax, b.yMin});
        else
            *it = {std::min(it->left, b.xMin), std::max(it->right, b.xMax), it->top};
    }
    std::sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.top < b.top; });
    return lines;
}

const Position kField{100, 500, 300, 700}; // 200 points wide
const double kLeft = snap(100), kRight = kLeft + 200;

// The width of runs measured as the drawing measures them: each at the size floored to
// printer dots.
double measured(const std::vector<std::string>& runs, const std::string& font = "Helvetica")
{
    auto c = canvas();
    c->loadFont(font);
    const double size = c->roundFontSize(10);
    double w = 0;
    for (const std::string& r : runs)
        w += c->stringWidth(r, font, size);
    return w;
}

// The width of a line as it is drawn: every run at the size floored to printer dots but the
// last, which is set at the unrounded size.
double drawnWidth(const std::vector<std::string>& runs, const std::string& font = "Helvetica")
{
    auto c = canvas();
    c->loadFont(font);
    return measured({runs.begin(), runs.end() - 1}, font) + c->stringWidth(runs.back(), font, 10);
}

// The widest line as fitting measures it: each word with a blank, at the unrounded size.
double widest(const std::vector<std::string>& words, const std::string& font = "Helvetica")
{
    auto c = canvas();
    c->loadFont(font);
    double w = c->stringWidth(words[0], font, 10);
    for (std::size_t i = 1; i < words.size(); ++i)
        w += c->stringWidth(words[i] + " ", font, 10);
    return w;
}

TEST(MultiLineDrawing, JustifyShiftsEachLineFromItsLeftPlace)
{
    const std::string text = "aaa bbb ccc\nddd eee";
    auto lines = [&](const char* justify) {
        return drawnLines(drawn(text, kField, settings(justify)));
    };
    const auto left = lines("LEFT"), right = lines("RIGHT"), center = lines("CENTER"),
               block = lines("BLOCK"), other = lines("JUSTIFIED");
    for (const auto* l : {&left, &right, &center, &block, &other})
        ASSERT_EQ(l->size(), 2u);
    const double a[] = {drawnWidth({"aaa", " bbb", " ccc"}), drawnWidth({"ddd", " eee"})};
    const double maxWidth = widest({"aaa", "bbb", "ccc"}) + 0.001;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(left[i].left, kLeft, 1e-3) << i;
        // Under RIGHT the line is moved by what the column leaves, under CENTER by half of
        // what the widest line leaves; the paragraphs' last lines are not stretched.
        EXPECT_NEAR(right[i].left, kLeft + snap(200 - a[i]), 1e-3) << i;
        EXPECT_NEAR(right[i].right, left[i].right + snap(200 - a[i]), 1e-3) << i;
        EXPECT_NEAR(center[i].left, kLeft + snap((maxWidth - a[i]) / 2), 1e-3) << i;
        EXPECT_NEAR(block[i].right, left[i].right, 1e-3) << i;
        // Any other value is laid out as LEFT.
        EXPECT_NEAR(other[i].right, left[i].right, 1e-6) << i;
    }
    // RIGHT ends short of the edge by less than a dot for each shift along the line, never
    // beyond it.
    EXPECT_LE(right[0].right, kRight + 1e-3);
    EXPECT_GT(right[0].right, kRight - 3 * kPixel);
    // Each step down is the leading, 12 points, floored downwards to printer dots.
    EXPECT_NEAR(left[1].top - left[0].top, -snap(-12), 1e-3);
}

TEST(MultiLineDrawing, BlockStretchesWrappedLinesToTheColumn)
{
    const std::string text = "aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm\nend";
    const auto block = drawnLines(drawn(text, kField, settings("BLOCK")));
    const auto left = drawnLines(drawn(text, kField, settings("LEFT")));
    ASSERT_EQ(block.size(), 3u);
    EXPECT_NEAR(block[0].left, kLeft, 1e-3);
    EXPECT_LT(block[0].right, kRight + 0.1);
    EXPECT_GT(block[0].right, kRight - 13 * kPixel);
    EXPECT_GT(block[0].right, left[0].right + 10);
    EXPECT_NEAR(block[1].right, left[1].right, 1e-3); // the paragraph's last line
    EXPECT_NEAR(block[2].right, left[2].right, 1e-3);
}

TEST(MultiLineDrawing, RightToLeftLinesLieAgainstTheirAlignedEdge)
{
    MultiLineSettings s = settings();
    s.font = "DejaVu Sans";
    auto lines = [&](const char* justify) {
        s.justify = justify;
        return drawnLines(drawn(std::string("שלום עולם\nשלום"), kField, s,
                                [](Label& c) { c.loadFont("DejaVu Sans"); }));
    };
    const auto left = lines("LEFT"), right = lines("RIGHT"), center = lines("CENTER"),
               block = lines("BLOCK");
    for (const auto* l : {&left, &right, &center, &block})
        ASSERT_EQ(l->size(), 2u);
    // The blank between two words stands between them, not at the line's left end.
    s.justify = "LEFT";
    const auto words =
        drawn(std::string("שלום עולם"), kField, s, [](Label& c) { c.loadFont("DejaVu Sans"); });
    ASSERT_EQ(words.size(), 2u);
    EXPECT_GT(std::max(words[0].xMin, words[1].xMin) - std::min(words[0].xMax, words[1].xMax), 2);
    EXPECT_NEAR(drawnLines(words)[0].left, kLeft, 0.5);
    // The runs in display form: each word reversed, a blank before every word but the first.
    const double a[] = {drawnWidth({"םולש", " םלוע"}, s.font), drawnWidth({"םולש"}, s.font)};
    const double maxWidth = widest({"םולש", "םלוע"}, s.font) + 0.001;
    for (std::size_t i = 0; i < 2; ++i) {
        // LEFT lays the line leftwards from its width: it ends there, short by the dots lost
        // in the three shifts before the first run.
        EXPECT_LT(left[i].right, kLeft + a[i] + 1e-3) << i;
        EXPECT_GT(left[i].right, kLeft + a[i] - 3 * kPixel) << i;
        // The other alignments move that line as they move a left-to-right one.
        EXPECT_NEAR(right[i].right, left[i].right + snap(200 - a[i]), 1e-3) << i;
        EXPECT_NEAR(center[i].right, left[i].right + snap((maxWidth - a[i]) / 2), 1e-3) << i;
        // BLOCK lays every line from the right edge.
        EXPECT_NEAR(block[i].right, left[i].right + snap(200) - snap(a[i]), 1e-3) << i;
        EXPECT_GT(right[i].right, kRight - 3 * kPixel) << i;
        EXPECT_LT(right[i].right, kRight + 1e-3) << i;
    }
}

TEST(MultiLineDrawing, ColumnsFillDownwardsOneAfterTheOther)
{
    // A field of eight lines in two columns of 95 points with a gap of 10.
    const Position pos{100, 500, 300, 500 + 8 * 12 + 5};
    MultiLineSettings s = settings();
    s.numColumns = 2;
    const auto found = drawn(std::string("1\n2\n3\n4\n5\n6\n7\n8\n9"), pos, s);
    ASSERT_EQ(found.size(), 9u);
    const double step = -snap(-12);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(found[i].text, std::to_string(i + 1));
        EXPECT_NEAR(found[i].xMin, kLeft, 1e-3);
        EXPECT_NEAR(found[i].yMin - found[0].yMin, i * step, 1e-3) << i;
    }
    EXPECT_EQ(found[8].text, "9");
    EXPECT_NEAR(found[8].xMin, kLeft + snap(95 + 10), 1e-3);
    // The shift up to the second column's top is a whole number of dots and loses none.
    EXPECT_NEAR(found[8].yMin, found[0].yMin, 1e-3);
}

TEST(MultiLineDrawing, OnlyTheLastRunIsSetAtTheUnroundedSize)
{
    auto c = canvas();
    TestField field(kField, "Helvetica", 10.05);
    field.underline = true;
    MultiLine(std::string("first last")).draw(*c, field, settings("LEFT", 10.05));
    testing::PdfFile file(c->getpdfdata());
    const std::string content = file.pageContents().at(0);
    EXPECT_NE(content.find(" 9.96 Tf"), std::string::npos) << content;
    EXPECT_NE(content.find(" 10.05 Tf"), std::string::npos) << content;
}

// The straight strokes of a content stream, in their own coordinates: x1, y1, x2, y2.
std::vector<std::array<double, 4>> strokes(const std::string& content)
{
    std::vector<std::array<double, 4>> found;
    std::istringstream in(content);
    std::vector<std::string> ops;
    for (std::string line; std::getline(in, line);)
        ops.push_back(line);
    for (std::size_t i = 0; i + 2 < ops.size(); ++i) {
        if (!ops[i].ends_with(" m") || !ops[i + 1].ends_with(" l") || ops[i + 2] != "S")
            continue;
        std::array<double, 4> s{};
        std::istringstream points(ops[i] + " " + ops[i + 1]);
        std::string op;
        points >> s[0] >> s[1] >> op >> s[2] >> s[3];
        found.push_back(s);
    }
    return found;
}

TEST(MultiLineDrawing, UnderlinesLieUnderTheLineAndUnderEachRun)
{
    auto underlined = [](const std::string& text, const std::string& font,
                         const char* justify = "LEFT") {
        auto c = canvas();
        c->loadFont(font);
        TestField field(kField, font, 10);
        field.underline = true;
        MultiLineSettings s = settings(justify);
        s.font = font;
        MultiLine(text).draw(*c, field, s);
        testing::PdfFile file(c->getpdfdata());
        return strokes(file.pageContents().at(0));
    };
    auto c = canvas();
    const double rounded = c->roundFontSize(10);
    const double below = rounded - 1.2 * rounded; // 0.2 of the rounded size under the baseline
    const double eps = 1e-4;

    // Left to right: the whole line from its left edge, then each run with its gap.
    const auto ltr = underlined("aaa bbb", "Helvetica");
    ASSERT_EQ(ltr.size(), 3u);
    const double a = drawnWidth({"aaa", " bbb"});
    EXPECT_NEAR(ltr[0][0], 0, eps);
    EXPECT_NEAR(ltr[0][1], below, eps);
    EXPECT_NEAR(ltr[0][2], a, eps);
    EXPECT_NEAR(ltr[1][2], c->stringWidth("aaa", "Helvetica", rounded), eps);
    EXPECT_NEAR(ltr[2][1], -2, eps); // the last run at the unrounded size
    EXPECT_NEAR(ltr[2][2], c->stringWidth(" bbb", "Helvetica", 10), eps);

    // Right to left: the whole-line stroke ends at the line's right end, where the first run
    // is set, and reaches back over the runs.
    const auto rtl = underlined("שלום עולם", "DejaVu Sans");
    ASSERT_EQ(rtl.size(), 3u);
    const double r = drawnWidth({"םולש", " םלוע"}, "DejaVu Sans");
    EXPECT_NEAR(rtl[0][0], -r, eps);
    EXPECT_NEAR(rtl[0][1], below, eps);
    EXPECT_NEAR(rtl[0][2], 0, eps);
    // On a justified right-to-left line a run's stroke covers the gap on its left, towards
    // the next run, and ends at its own right end.
    const auto justified = underlined(
        "שלום שלום שלום שלום שלום שלום שלום שלום שלום שלום שלום שלום שלום", "DejaVu Sans", "BLOCK");
    ASSERT_GE(justified.size(), 3u);
    EXPECT_LT(justified[1][0], -0.1);
    EXPECT_NEAR(justified[1][2], c->stringWidth("םולש", "DejaVu Sans", rounded), eps);
}

TEST(MultiLineDrawing, HyphenatedWordsStayInsideTheirColumn)
{
    // The same German text in one column of 40 points and in two columns of a field of 80:
    // a word that found no split behind the previous word is split on the next line.
    const std::string text = "Straßenbahnhaltestelle Eisenbahnknotenpunkt Fahrkartenautomat "
                             "Bahnsteigkante Schienenersatzverkehr";
    struct Case {
        int columns;
        double width;
    };
    for (const Case& k : {Case{1, 40}, Case{2, 80}}) {
        MultiLineSettings s = settings("LEFT", 8);
        s.dictLanguage = "de";
        s.numColumns = k.columns;
        s.minFontSize = 8;
        const Position pos{100, 300, 100 + k.width, 700};
        const auto found = drawn(text, pos, s);
        ASSERT_FALSE(found.empty()) << k.columns;
        const FittedBlock b = fitted(text, k.width, 400, s);
        std::string joined;
        for (const testing::WordBox& w : found) {
            // Each word lies in one column, judged by where the reader finds it.
            const int column = static_cast<int>((w.xMin - kLeft) / (b.wrkWidth + b.colSpace));
            const double left = kLeft + column * (b.wrkWidth + b.colSpace);
            EXPECT_GE(w.xMin, left - 0.5) << w.text << " in " << k.columns;
            EXPECT_LE(w.xMax, left + b.wrkWidth + 0.5) << w.text << " in " << k.columns;
            joined += w.text.ends_with("-") ? w.text.substr(0, w.text.size() - 1) : w.text + " ";
        }
        // Nothing of the text is lost on the way.
        EXPECT_EQ(joined, text + " ") << k.columns;
    }
}

TEST(MultiLineDrawing, AWordWiderThanItsColumnIsCutOffAtTheColumnsEdge)
{
    // Without hyphenation the long words stand alone on their lines, wider than a column: the
    // ink of the first column ends at its edge and leaves the gap to the second one blank.
    const std::string text = "Straßenbahnhaltestelle Eisenbahnknotenpunkt Fahrkartenautomat "
                             "Bahnsteigkante Schienenersatzverkehr Hauptbahnhofsvorplatz";
    MultiLineSettings s = settings("LEFT", 10);
    s.numColumns = 2;
    s.minFontSize = 10;
    auto c = canvas();
    TestField field({100, 300, 190, 340}, s.font, s.fontSize);
    MultiLine(text).draw(*c, field, s);
    const testing::PdfFile file(c->getpdfdata());
    const auto found = file.words();
    const FittedBlock b = fitted(text, 90, 40, s);
    const double second = kLeft + snap(b.wrkWidth + b.colSpace);
    ASSERT_TRUE(std::any_of(found.begin(), found.end(), [&](const testing::WordBox& w) {
        return w.xMin > second - 1;
    })) << "the text reaches the second column";
    double top = 1e9, bottom = 0;
    for (const testing::WordBox& w : found) {
        top = std::min(top, w.yMin);
        bottom = std::max(bottom, w.yMax);
    }
    constexpr int kDpi = 288;
    const double scale = kDpi / 72.0;
    const testing::Picture page(file.render(1, kDpi));
    int inGap = 0, inFirst = 0;
    for (int y = static_cast<int>(top * scale); y < static_cast<int>(bottom * scale); ++y) {
        for (int x = static_cast<int>((kLeft + b.wrkWidth) * scale) + 2;
             x < static_cast<int>(second * scale) - 1; ++x)
            inGap += page.dark(x, y);
        for (int x = static_cast<int>(kLeft * scale);
             x < static_cast<int>((kLeft + b.wrkWidth) * scale); ++x)
            inFirst += page.dark(x, y);
    }
    EXPECT_EQ(inGap, 0);
    EXPECT_GT(inFirst, 0);
}

} // namespace
} // namespace dravo::label
