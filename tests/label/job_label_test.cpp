// A job's label from design and data to the finished PDF: records on the page grid, copies,
// counters, separator designs, targets and the metadata attachment, judged in the PDF by
// poppler's pdftotext, pdfinfo and pdfdetach, by qpdf and by zlib-flate.

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "data/job_readers.h"
#include "font/font_catalogue.h"
#include "label/canvas/value_source.h"
#include "label/description/json_label.h"
#include "label/description/shelf_records.h"
#include "label/engine_fixture.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;
using base::JsonObject;
using base::parseJson;

// ---- designs ----

/// A "#Label" entry in points with these form members (JSON object members, no braces).
std::string settings(const std::string& members)
{
    return R"({"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv")" +
           (members.empty() ? "" : ", " + members) + "}}";
}

/// A text field filling a band of the label, `top` and `height` in percent of the label.
std::string field(const std::string& data, int top = 10, int height = 30)
{
    return base::format(R"({{"type": "field", "position": {{"top": {}, "left": 10, "width": 80,
        "height": {}}}, "form": {{"font": "Helvetica", "data": {}}}}})",
                        top, height, data);
}

std::string dynamic(const std::string& path)
{
    return R"({"type": "dynamic", "xPath": ")" + path + R"("})";
}

std::string fixed(const std::string& text)
{
    return R"({"type": "static", "value": ")" + text + R"("})";
}

std::string design(const std::vector<std::string>& entries)
{
    std::string out = "[";
    for (const std::string& entry : entries)
        out += (out.size() > 1 ? ", " : "") + entry;
    return out + "]";
}

/// A separator design: one text across a label of `width` × `height` points.
std::string separator(const std::string& data, int width = 100, int height = 100)
{
    return design({settings(base::format(R"("label_page_width": "{}", "label_page_height": "{}")",
                                         width, height)),
                   field(data)});
}

// ---- the server's side ----

/// Groups and bindings as the record store would give them.
class FakeShelf : public ShelfRecords {
public:
    std::vector<std::string> getGroups(const std::string& userId, bool includeUser) override
    {
        ++groupQueries;
        std::vector<std::string> owners;
        if (includeUser)
            owners.push_back(userId);
        for (const std::string& group : memberships[userId])
            owners.push_back(group);
        return owners;
    }
    std::vector<ShelfBinding> bindings(const std::string& address,
                                       const std::string& owner) override
    {
        std::vector<ShelfBinding> found;
        for (const auto& [who, binding] : tags)
            if (who == owner && binding.address == address)
                found.push_back(binding);
        return found;
    }

    std::map<std::string, std::vector<std::string>> memberships;
    /// Owner and tag.
    std::vector<std::pair<std::string, ShelfBinding>> tags;
    int groupQueries = 0;
};

/// One production: the design loaded into a job label and fed a CSV file by its reader.
struct Job {
    explicit Job(std::string code) : code(std::move(code)) {}

    std::string run(const std::string& csv)
    {
        label.loadCode(code);
        auto reader = data::makeJobParser(label.dataParser);
        ReaderSource source(*reader, {});
        reader->setLabelPath(label.labelPath());
        reader->setCreateLabel([&](data::JobParser&) { label.parse(source); });
        reader->parse(csv);
        return label.getpdfdata();
    }

    std::string code;
    testing::LabelEngine engine;
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    FakeShelf shelf;
    JsonLabel label{catalogue, engine.services, &shelf};
};

// ---- reading the PDF ----

/// The words of a page by grid cell of `cell` points, in the grid's reading order: "r,c: words".
std::vector<std::string> cells(const testing::PdfFile& pdf, int page, double cell = 100)
{
    std::map<std::pair<int, int>, std::string> byCell;
    for (const testing::WordBox& w : pdf.words(page)) {
        const int row = static_cast<int>(((w.yMin + w.yMax) / 2) / cell);
        const int column = static_cast<int>(((w.xMin + w.xMax) / 2) / cell);
        std::string& text = byCell[{row, column}];
        text += (text.empty() ? "" : " ") + w.text;
    }
    std::vector<std::string> out;
    for (const auto& [at, text] : byCell)
        out.push_back(std::to_string(at.first) + "," + std::to_string(at.second) + ": " + text);
    return out;
}

/// The job metadata as the shelf-label sender reads it: the attachment by name, inflated as
/// a zlib stream, parsed. Null when the PDF has none.
Json attachedMeta(const std::string& pdf)
{
    const testing::PdfFile file(pdf);
    const testing::TempDir dir;
    const std::string saved = dir / "meta";
    const testing::Decoded list = testing::runProgram({"pdfdetach", "-list", file.path()});
    EXPECT_EQ(list.status, 0) << list.output;
    if (list.output.find("esl.json.gz") == std::string::npos)
        return Json();
    const testing::Decoded detach =
        testing::runProgram({"pdfdetach", "-savefile", "esl.json.gz", "-o", saved, file.path()});
    EXPECT_EQ(detach.status, 0) << detach.output;
    const testing::Decoded inflated =
        testing::runProgram({"sh", "-c", "zlib-flate -uncompress < '" + saved + "'"});
    EXPECT_EQ(inflated.status, 0) << inflated.output;
    return parseJson(inflated.output);
}

const std::string kGrid2x2 =
    R"("label_page_width": "200", "label_page_height": "200", "label_count_x": "2",
       "label_count_y": "2")";

TEST(JobLabel, DrawsEachRecordInTheNextCellOfTheGrid)
{
    Job job(design({settings(kGrid2x2), field(dynamic("name"))}));
    const std::string bytes = job.run("name\nN1\nN2\nN3\nN4\nN5\n");
    const testing::PdfFile pdf(bytes);
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_EQ(cells(pdf, 1),
              (std::vector<std::string>{"0,0: N1", "0,1: N2", "1,0: N3", "1,1: N4"}));
    EXPECT_EQ(cells(pdf, 2), (std::vector<std::string>{"0,0: N5"}));
    // A print job carries no metadata.
    EXPECT_EQ(job.label.jobMeta.type, "Print");
    EXPECT_TRUE(attachedMeta(bytes).isNull());
}

} // namespace
} // namespace dravo::label
