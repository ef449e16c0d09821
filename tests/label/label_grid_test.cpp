/*
 * Checks how labels are laid out on a page grid and how fields are placed inside them, by
 * comparing the canvas transform after each step and by reading back the finished PDF. Recorder is
 * a label that notes the origin it is given, and grid() sets one up with cells 100 points square
 * and a pixel of one point, so that expected origins are round numbers. preLabel() moves the
 * origin to a cell and postLabel() takes the move back, so the two belong together around a
 * label's drawing.
 */
#include "base/error.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "support/pdf_tools.h"

#include <cmath>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(std::vector<std::string>{});
    return c;
}

// Records where each label and page hook found its origin.
class Recorder : public Label {
public:
    Recorder() : Label(catalogue()) {}
    std::vector<std::pair<double, double>> origins;
    int pageHooks = 0;
    bool fail = false;

protected:
    void pageHeader() override { ++pageHooks; }
    void label() override
    {
        // e and f are the translation of the transform, here the lower left corner of the label in
        // page points. They are noted before the throw, so a failing label is recorded too.
        origins.emplace_back(currentTransform().e, currentTransform().f);
        if (fail)
            throw base::ValueError("broken label");
        rect(0, 0, 10, 10, false, true);
    }
};

// The settings must stand before initialize(): after it xSize is 300 / 3 = 100 and pixelSize is 72
// / 72 = 1.
std::unique_ptr<Recorder> grid(int columns, int rows)
{
    auto c = std::make_unique<Recorder>();
    c->pageSize = {300, 200};
    c->dimensions = {columns, rows};
    c->resolution = 72;
    c->initialize();
    return c;
}

TEST(LabelGrid, FillsRowsThenPages)
{
    auto c = grid(3, 2);
    EXPECT_EQ(c->xSize, 100);
    EXPECT_EQ(c->pixelSize, 1.0);
    // Six labels fill the 3 by 2 page from the top row down; the seventh opens page two at (0,
    // 100) and causes the second pageHeader() call.
    c->nlabels(7);
    const std::vector<std::pair<double, double>> expected{{0, 100}, {100, 100}, {200, 100}, {0, 0},
                                                          {100, 0}, {200, 0},   {0, 100}};
    EXPECT_EQ(c->origins, expected);
    EXPECT_EQ(c->pageHooks, 2);
    EXPECT_EQ(c->getPageNumber(), 2);
    testing::PdfFile pdf(c->getpdfdata());
    EXPECT_EQ(pdf.check().status, 0);
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_NE(testing::runProgram({"pdfinfo", pdf.path()}).output.find("QLX DRAVO Output"),
              std::string::npos);
}

TEST(LabelGrid, MixedSizesAndSnapping)
{
    auto c = grid(3, 2);
    c->preLabel(2, 1);
    EXPECT_EQ(c->currentTransform().f, 100);
    c->postLabel();
    // Columns one and two of the top row are taken, so a label two rows tall fits only in column
    // three. Its origin is its lower edge, hence y = 0.
    c->preLabel(1, 2);
    EXPECT_EQ(c->currentTransform().e, 200);
    EXPECT_EQ(c->currentTransform().f, 0);
    c->postLabel();
    // Two cells of the bottom row are still free, yet the next label goes to a new page.
    c->preLabel(1, 1);
    EXPECT_EQ(c->getPageNumber(), 2);
    c->postLabel();

    Recorder a4;
    a4.dimensions = {3, 8};
    a4.initialize();
    // Compared exactly: this is the double just above the one written 0.12, so a formula that
    // rounds differently fails.
    EXPECT_EQ(a4.pixelSize, 0.12000000000000001);
    a4.preLabel();
    // One row of eight below the top of A4 is 841.89 × 7 / 8 = 736.65, floored to 6138 dots of
    // 0.12 points. The second column, 595.28 / 3 = 198.43, becomes 1653 dots, or 198.36.
    EXPECT_NEAR(a4.currentTransform().f, 736.56, 1e-9);
    a4.postLabel();
    a4.preLabel();
    EXPECT_NEAR(a4.currentTransform().e, 198.36, 1e-9);
}

TEST(LabelGrid, OversizedLabelsLeaveNoBlankPage)
{
    auto wide = grid(3, 2);
    wide->preLabel(4, 1); // wider than a row, first label of the job
    EXPECT_EQ(wide->getPageNumber(), 1);
    EXPECT_EQ(wide->currentTransform().f, 100);
    wide->postLabel();
    auto tall = grid(3, 2);
    tall->preLabel(1, 3); // taller than the page, first label of the job
    EXPECT_EQ(tall->getPageNumber(), 1);
    tall->postLabel();
    tall->preLabel(1, 3); // the next one does need a page of its own
    EXPECT_EQ(tall->getPageNumber(), 2);
    tall->postLabel();
    // Two labels, two pages: a third page would mean that moving on had left an empty one behind.
    testing::PdfFile pdf(tall->getpdfdata());
    EXPECT_EQ(pdf.pageCount(), 2);
}

TEST(LabelGrid, EveryPathClosesWhatItOpened)
{
    auto c = grid(3, 2);
    c->preLabel(0, 0);
    EXPECT_NO_THROW(c->postLabel()); // nothing was saved, nothing is restored
    EXPECT_TRUE(c->currentTransform().isIdentity());
    c->fail = true;
    EXPECT_THROW(c->genLabel(), base::ValueError);
    EXPECT_TRUE(c->currentTransform().isIdentity());
    // The label that threw has still used up its cell, so the next one does not draw over it.
    EXPECT_EQ(c->xPos, 1);
    EXPECT_THROW(c->restoreState(), base::RangeError); // no state left open
    c->dimensions = {0, 1};
    c->xSize = 0;
    EXPECT_THROW(c->initialize(), base::ValueError);
}

TEST(LabelFields, NormalisedPositionsByDirection)
{
    const struct {
        double direction;
        NormalizedPosition expected;
    } cases[] = {
        {0, {10, 20, 110, 50, 100, 30}},   {90, {110, 20, 10, 50, 30, 100}},
        {180, {110, 50, 10, 20, 100, 30}}, {270, {10, 50, 110, 20, 30, 100}},
        {45, {110, 20, 10, 50, 30, 100}},
    };
    // The same rectangle from three different pairs of corners; the order of the corners must not
    // matter. At 90 and 270 degrees width and height change places, and 45 is treated like 90.
    for (const Position& pos :
         {Position{10, 50, 110, 20}, Position{110, 20, 10, 50}, Position{10, 20, 110, 50}}) {
        for (const auto& c : cases) {
            const NormalizedPosition n = Label::normPos(pos, c.direction);
            EXPECT_EQ(n.x, c.expected.x) << c.direction;
            EXPECT_EQ(n.y, c.expected.y) << c.direction;
            EXPECT_EQ(n.width, c.expected.width) << c.direction;
            EXPECT_EQ(n.height, c.expected.height) << c.direction;
        }
    }
    Recorder r;
    r.initialize();
    // Turned by 90 degrees the field starts at its right edge: 110 / 0.12 = 916.67, and 916 dots
    // give 109.92.
    LabelField field({10, 50, 110, 20}, 90);
    {
        FieldScope scope(field, r);
        EXPECT_EQ(scope.width(), 30);
        EXPECT_EQ(scope.height(), 100);
        EXPECT_NEAR(r.currentTransform().e, 109.92, 1e-9); // floored to the pixel grid
        EXPECT_EQ(r.currentTransform().b, 1);
    }
    EXPECT_TRUE(r.currentTransform().isIdentity());
}

TEST(LabelFields, RoundFontSizeFloorsToPrinterDots)
{
    Recorder r;
    r.initialize();
    // A size becomes whole dots of 72 / 600 points: 10 is 83.3 dots, so 83 × 0.12 = 9.96. Flooring
    // goes down for negative sizes too: -1 is -8.3 dots and becomes -9.
    const std::pair<double, double> cases[] = {{12, 12.0}, {10, 9.959999999999999},
                                               {8, 7.92},  {7.2, 7.199999999999999},
                                               {0.1, 0.0}, {-1.0, -1.08}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(r.roundFontSize(in), out) << in;
    // The new resolution counts without another initialize(): 12 points are 33.8 dots at 203 dpi,
    // and 33 of them are 11.70 points.
    r.resolution = 203;
    EXPECT_EQ(r.roundFontSize(12), 11.704433497536947);
    r.resolution = 0;
    EXPECT_THROW(r.roundFontSize(12), base::ValueError);
}

TEST(LabelFields, ColourAndRectangle)
{
    Recorder r;
    r.pageSize = {200, 200};
    r.initialize();
    r.setColor({1, 0, 0});
    EXPECT_EQ(r.curColor, (pdf::Rgb{1, 0, 0}));
    r.rectangle({150, 150, 50, 50});
    testing::PdfFile pdf(r.getpdfdata());
    const auto px = testing::pixelAt(pdf.render(1), 100, 100);
    EXPECT_EQ(px.r, 255);
    EXPECT_EQ(px.g, 0);
}

TEST(LabelFields, CalibrationGrid)
{
    auto g = Label::make<Grid>(catalogue());
    EXPECT_EQ(g->_pagesize(), pdf::A4);
    g->grid();
    testing::PdfFile pdf(g->getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string text = pdf.text();
    for (const char* legend : {"100", "500", "800"})
        EXPECT_NE(text.find(legend), std::string::npos) << legend;
    const auto png = pdf.render(1);
    // Holds the lowest red value found, since a blue line on white shows as a lack of red. Three
    // columns are sampled because the line may fall on either side of x = 200.
    int reddest = 255;
    for (int x = 199; x <= 201; ++x)
        reddest = std::min(reddest, testing::pixelAt(png, x, 400).r);
    EXPECT_LT(reddest, 128); // the blue line x = 200
}

} // namespace
} // namespace dravo::label
