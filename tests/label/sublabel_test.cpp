// Designs drawn in the place of a label by the sub-label command: at their own size on the
// host's grid, scaled onto the host's cell, on a page of their own, inside a container, and
// never inside themselves. Judged in the finished PDF with pdftotext, pdfinfo and pdffonts.

#include "base/config.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/canvas/value_source.h"
#include "label/description/json_label.h"
#include "label/engine_fixture.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;
using testing::PdfFile;
using testing::WordBox;

/// One data record: the design it chooses under "design", and what the job label keeps in it.
class Record : public ValueSource {
public:
    explicit Record(std::string design = "")
        : ValueSource(script::ScriptSettings{}), values_{{"design", std::move(design)}}
    {
    }
    Json jobGet(std::string_view name) override
    {
        if (const auto it = kept_.find(std::string(name)); it != kept_.end())
            return it->second;
        if (const auto it = values_.find(std::string(name)); it != values_.end())
            return Json(it->second);
        return Json();
    }

protected:
    void store(std::string_view name, const Json& value) override
    {
        kept_[std::string(name)] = value;
    }
    void inc(std::string_view name) override
    {
        const Json now = jobGet(name);
        kept_[std::string(name)] = Json(now.isNull() ? 1 : now.asInt() + 1);
    }

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, Json> kept_;
};

/// A design of one label of `width` × `height` points on a page of its own size, `count`
/// labels across, with `entries` after its "#Label" entry.
std::string design(double width, double height, const std::string& entries, int count = 1,
                   int rows = 1)
{
    return base::format(
        R"([{{"type": "#Label", "form": {{"label_page_format": "pt", "label_page_width": "{}",
            "label_page_height": "{}", "label_count_x": "{}", "label_count_y": "{}",
            "label_resolution": "72"}}}}{}])",
        width * count, height * rows, count, rows, entries.empty() ? "" : ", " + entries);
}

/// A text field showing `text` over the whole label.
std::string text(const std::string& text, const std::string& form = "")
{
    return base::format(
        R"({{"type": "field", "position": {{"left": 0, "top": 0, "width": 100, "height": 100}},
            "form": {{"data": {{"type": "static", "value": "{}"}}, "fontSize": "20"{}}}}})",
        text, form.empty() ? "" : ", " + form);
}

/// A sub-label of the design that `reference` (a stored reference object) names.
std::string sublabel(const std::string& reference, const std::string& form = "")
{
    return base::format(
        R"({{"type": "sublabel", "position": {{"left": 0, "top": 0, "width": 100, "height": 100}},
            "form": {{"sublabel": {}{}}}}})",
        reference, form.empty() ? "" : ", " + form);
}

std::string fixed(const std::string& id)
{
    return base::format(R"({{"type": "static", "value": "{}"}})", id);
}

/// Chosen by the record's "design"; an empty value chooses none.
const std::string kChosen = R"({"type": "dynamic", "xPath": "design", "value": ""})";

/// The host's grid: 3 × 2 cells of 100 × 100 points on a page of 300 × 200.
std::string host(const std::string& entries)
{
    return design(100, 100, entries, 3, 2);
}

/// Stored designs and the production of one job from them.
class SubLabels : public ::testing::Test {
protected:
    /// The PDF of design `id` with one label for each record.
    std::string produce(const std::string& id, const std::vector<Record*>& records)
    {
        JsonLabel job(catalogue, engine.services);
        job.loadCode(std::nullopt, id);
        for (Record* record : records)
            job.parse(*record);
        return job.getpdfdata();
    }
    std::string produce(const std::string& id, int labels = 1)
    {
        std::vector<Record> records(labels);
        std::vector<Record*> all;
        for (Record& r : records)
            all.push_back(&r);
        return produce(id, all);
    }

    base::Config config = base::Config::load("conf/default.json");
    font::FontCatalogue catalogue{config};
    testing::LabelEngine engine;
    decltype(engine.designs.stored)& stored = engine.designs.stored;
};

/// The boxes of `word` on `page`, row by row from the top, each row from the left.
std::vector<WordBox> find(const PdfFile& pdf, const std::string& word, int page = 1)
{
    std::vector<WordBox> out;
    for (const WordBox& box : pdf.words(page))
        if (box.text == word)
            out.push_back(box);
    std::sort(out.begin(), out.end(), [](const WordBox& a, const WordBox& b) {
        return std::pair(a.yMin, a.xMin) < std::pair(b.yMin, b.xMin);
    });
    return out;
}

/// Whether `box` lies within the rectangle from (x, y) (from the page's top left) of `width` ×
/// `height` points.
::testing::AssertionResult within(const WordBox& box, double x, double y, double width,
                                  double height)
{
    const double slack = 0.5;
    if (box.xMin >= x - slack && box.xMax <= x + width + slack && box.yMin >= y - slack &&
        box.yMax <= y + height + slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << box.text << " at (" << box.xMin << ", " << box.yMin << ")-(" << box.xMax << ", "
           << box.yMax << "), not within (" << x << ", " << y << ") " << width << " x " << height;
}

/// Each page's size as pdfinfo reads it: "300 x 200".
std::vector<std::string> pageSizes(const PdfFile& pdf)
{
    const int pages = pdf.pageCount();
    const testing::Decoded info =
        testing::runProgram({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf.path()});
    EXPECT_EQ(info.status, 0) << info.output;
    std::vector<std::string> sizes;
    for (int page = 1; page <= pages; ++page) {
        const std::string key = base::format("Page {:>4} size: ", page);
        const std::size_t at = info.output.find(key);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no size of page " << page << " in\n" << info.output;
            continue;
        }
        const std::size_t start = info.output.find_first_not_of(' ', at + key.size());
        sizes.push_back(info.output.substr(start, info.output.find(" pts", start) - start));
    }
    return sizes;
}

TEST_F(SubLabels, AtItsOwnSizeTheDesignTakesTheBlockOfHostCellsItNeeds)
{
    // 150 × 50 points: two host cells across, one down, in the block's top-left corner.
    stored["E"] = design(150, 50, text("EMB"));
    stored["H"] = host(sublabel(fixed("E")) + ", " + text("HOST"));
    const PdfFile pdf(produce("H", 3));
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_EQ(pageSizes(pdf), (std::vector<std::string>{"300 x 200", "300 x 200"}));
    const std::vector<WordBox> first = find(pdf, "EMB");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(within(first[0], 0, 0, 150, 50));
    // The second takes the next row: two cells no longer fit beside the first block.
    EXPECT_TRUE(within(first[1], 0, 100, 150, 50));
    const std::vector<WordBox> second = find(pdf, "EMB", 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(within(second[0], 0, 0, 150, 50));
    // The host's own commands give way to the design drawn in their place.
    EXPECT_EQ(pdf.text().find("HOST"), std::string::npos);
}

TEST_F(SubLabels, ScaledTheDesignFillsOneHostCellAndEachRecordChoosesItsDesign)
{
    stored["E"] = design(150, 50, text("EMB"));
    stored["F"] = design(30, 300, text("FMB"));
    stored["H"] = host(sublabel(R"({"type": "dynamic", "xPath": "design", "value": "",
        "mapping": {"1": "E", "2": "F"}})",
                                R"("scale": "YES")"));
    Record one("1"), two("2"), again("1");
    const PdfFile pdf(produce("H", {&one, &two, &again}));
    ASSERT_EQ(pdf.pageCount(), 1);
    const std::vector<WordBox> e = find(pdf, "EMB"), f = find(pdf, "FMB");
    ASSERT_EQ(e.size(), 2u);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(within(e[0], 0, 0, 100, 100));
    EXPECT_TRUE(within(f[0], 100, 0, 100, 100));
    EXPECT_TRUE(within(e[1], 200, 0, 100, 100));

    // Two sub-labels in one design: each draws its design in a place of its own.
    stored["H"] = host(sublabel(fixed("E"), R"("scale": "YES")") + ", " +
                       sublabel(fixed("F"), R"("scale": "YES")") + ", " + text("HOST"));
    const PdfFile both(produce("H"));
    ASSERT_EQ(find(both, "EMB").size(), 1u);
    ASSERT_EQ(find(both, "FMB").size(), 1u);
    EXPECT_TRUE(within(find(both, "EMB")[0], 0, 0, 100, 100));
    EXPECT_TRUE(within(find(both, "FMB")[0], 100, 0, 100, 100));
    EXPECT_TRUE(find(both, "HOST").empty());
}

TEST_F(SubLabels, WithItsOwnPageTheDesignGetsAPageBetweenTheHostsPages)
{
    stored["E"] = design(150, 50, text("EMB"), 1, 1);
    stored["H"] = host(sublabel(kChosen, R"("adaptPage": "YES")") + ", " + text("HOST"));
    Record plain, embedded("E"), after;
    {
        // The host's label on page 1 ends that page; the labels after the design begin a page
        // of the host's size, in its first cell.
        const PdfFile pdf(produce("H", {&plain, &embedded, &after}));
        EXPECT_EQ(pageSizes(pdf), (std::vector<std::string>{"300 x 200", "150 x 50", "300 x 200"}));
        ASSERT_EQ(find(pdf, "HOST", 1).size(), 1u);
        EXPECT_TRUE(within(find(pdf, "HOST", 1)[0], 0, 0, 100, 100));
        ASSERT_EQ(find(pdf, "EMB", 2).size(), 1u);
        EXPECT_TRUE(within(find(pdf, "EMB", 2)[0], 0, 0, 150, 50));
        EXPECT_TRUE(find(pdf, "HOST", 2).empty());
        ASSERT_EQ(find(pdf, "HOST", 3).size(), 1u);
        EXPECT_TRUE(within(find(pdf, "HOST", 3)[0], 0, 0, 100, 100));
    }
    // First and last in the job, it leaves no empty page before or after it; twice in a row,
    // a page each.
    const PdfFile pdf(produce("H", {&embedded, &embedded}));
    EXPECT_EQ(pageSizes(pdf), (std::vector<std::string>{"150 x 50", "150 x 50"}));

    // Only "YES" gives a page of its own.
    stored["H"] = host(sublabel(kChosen, R"("adaptPage": "yes")") + ", " + text("HOST"));
    EXPECT_EQ(pageSizes(PdfFile(produce("H", {&plain, &embedded, &after}))),
              std::vector<std::string>{"300 x 200"});
}

TEST_F(SubLabels, OnItsOwnPageTheDesignKeepsItsOwnBordersNotTheHosts)
{
    // The host's grid starts 20 points in; the designs' pages have borders of 0 and of 10.
    const std::string bordered = R"({"label_page_format": "pt", "label_page_width": "340",
        "label_page_height": "240", "label_left_border": "20", "label_top_border": "20",
        "label_right_border": "20", "label_bottom_border": "20", "label_count_x": "3",
        "label_count_y": "2", "label_resolution": "72"})";
    stored["E"] = design(150, 50, text("EMB"));
    stored["B"] = R"([{"type": "#Label", "form": {"label_page_format": "pt",
        "label_page_width": "170", "label_page_height": "70", "label_left_border": "10",
        "label_top_border": "10", "label_right_border": "10", "label_bottom_border": "10"}}, )" +
                  text("BMB") + "]";
    stored["H"] = R"([{"type": "#Label", "form": )" + bordered + "}, " +
                  sublabel(kChosen, R"("adaptPage": "YES")") + ", " + text("HOST") + "]";
    Record plain, e("E"), b("B");
    const PdfFile pdf(produce("H", {&plain, &e, &b, &plain}));
    EXPECT_EQ(pageSizes(pdf),
              (std::vector<std::string>{"340 x 240", "150 x 50", "170 x 70", "340 x 240"}));
    ASSERT_EQ(find(pdf, "EMB", 2).size(), 1u);
    EXPECT_TRUE(within(find(pdf, "EMB", 2)[0], 0, 0, 150, 50));
    ASSERT_EQ(find(pdf, "BMB", 3).size(), 1u);
    EXPECT_TRUE(within(find(pdf, "BMB", 3)[0], 10, 10, 150, 50));
    // The host's own pages keep the host's borders.
    ASSERT_EQ(find(pdf, "HOST", 4).size(), 1u);
    EXPECT_TRUE(within(find(pdf, "HOST", 4)[0], 20, 20, 100, 100));
}

TEST_F(SubLabels, InsideAContainerTheDesignTakesASlotAndTheHostIsDrawnToo)
{
    stored["E"] = design(150, 50, text("EMB"));
    stored["H"] =
        host(R"({"type": "container", "form": {"guid": "c"},
        "position": {"left": 0, "top": 0, "width": 100, "height": 100}}, )" +
             sublabel(fixed("E"), R"("container": "c", "scale": "YES")") + ", " + text("HOST"));
    const PdfFile pdf(produce("H", 2));
    const std::vector<WordBox> e = find(pdf, "EMB"), h = find(pdf, "HOST");
    ASSERT_EQ(e.size(), 2u);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_TRUE(within(e[0], 0, 0, 100, 100));
    EXPECT_TRUE(within(h[0], 100, 0, 100, 100));
    EXPECT_TRUE(within(e[1], 200, 0, 100, 100));
    EXPECT_TRUE(within(h[1], 0, 100, 100, 100));
}

TEST_F(SubLabels, ADesignThatOnlyChoosesAnotherPassesTheHostsGridOn)
{
    // E, two host cells wide, draws F in its place: F is measured and placed on the host's
    // grid, not on E's size.
    stored["F"] = design(150, 50, text("FMB"));
    stored["E"] = design(200, 100, sublabel(fixed("F")) + ", " + text("EOWN"));
    stored["H"] = host(sublabel(fixed("E")));
    const PdfFile pdf(produce("H", 3));
    ASSERT_EQ(pdf.pageCount(), 2);
    const std::vector<WordBox> f = find(pdf, "FMB");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(within(f[0], 0, 0, 150, 50));
    EXPECT_TRUE(within(f[1], 0, 100, 150, 50));
    EXPECT_EQ(pdf.text().find("EOWN"), std::string::npos);
}

TEST_F(SubLabels, ADesignIsNeverDrawnInsideItself)
{
    // A embeds itself: the sub-label steps aside and A's own commands are drawn once.
    stored["A"] = host(sublabel(fixed("A")) + ", " + text("AOWN"));
    {
        const PdfFile pdf(produce("A"));
        EXPECT_EQ(find(pdf, "AOWN").size(), 1u);
    }
    // A embeds B and B embeds A: B is drawn once in A's place.
    stored["A"] = host(sublabel(fixed("B")) + ", " + text("AOWN"));
    stored["B"] = design(100, 100, sublabel(fixed("A")) + ", " + text("BOWN"));
    const PdfFile pdf(produce("A"));
    EXPECT_EQ(find(pdf, "BOWN").size(), 1u);
    EXPECT_TRUE(find(pdf, "AOWN").empty());
    EXPECT_EQ(pdf.pageCount(), 1);
}

TEST_F(SubLabels, ADesignThatCannotBeReadIsAnEmptyLabelOnTheHostsPage)
{
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    stored["H"] = host(sublabel(kChosen, R"("adaptPage": "YES")") + ", " + text("HOST"));
    Record plain, missing("gone-4");
    const PdfFile pdf(produce("H", {&plain, &missing, &plain}));
    EXPECT_EQ(pageSizes(pdf), (std::vector<std::string>{"300 x 200", "300 x 200", "300 x 200"}));
    EXPECT_TRUE(pdf.words(2).empty());
    EXPECT_EQ(find(pdf, "HOST", 3).size(), 1u);
    bool warned = false;
    for (const base::LogRecord& record : captured->records())
        warned |= record.logger == "trylabel" && record.level == base::LogLevel::Warning &&
                  record.message.find("gone-4") != std::string::npos;
    EXPECT_TRUE(warned) << captured->text();

    // In the grid it takes one cell.
    stored["H"] = host(sublabel(kChosen) + ", " + text("HOST"));
    const PdfFile grid(produce("H", {&missing, &plain}));
    ASSERT_EQ(find(grid, "HOST").size(), 1u);
    EXPECT_TRUE(within(find(grid, "HOST")[0], 100, 0, 100, 100));
}

TEST_F(SubLabels, TheEmbeddedDesignsFontsReachTheDocument)
{
    ASSERT_TRUE(catalogue.fontPath.contains("DejaVu Sans"));
    stored["E"] = design(150, 50, text("EMB", R"("font": "DejaVu Sans")"));
    stored["H"] = host(sublabel(fixed("E")));
    const PdfFile pdf(produce("H"));
    EXPECT_NE(pdf.fonts().find("DejaVu Sans"), std::string::npos) << pdf.fonts();
}

} // namespace
} // namespace dravo::label
