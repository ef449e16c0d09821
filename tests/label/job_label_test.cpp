// A job's label from design and data to the finished PDF: records on the page grid, copies,
// counters, separator designs, targets and the metadata attachment, judged in the PDF by
// poppler's pdftotext, pdfinfo and pdfdetach, by qpdf and by zlib-flate.

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "data/job_readers.h"
#include "font/font_catalogue.h"
#include "label/canvas/value_source.h"
#include "label/description/json_label.h"
#include "label/description/shelf_records.h"
#include "label/engine_fixture.h"
#include "label/fake_shelf.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <cmath>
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

using testing::FakeShelf;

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

TEST(JobLabel, DrawsTheCopiesOfEachRecordAsOneItem)
{
    Job job(design({settings(R"("label_page_width": "400", "label_page_height": "400",
        "label_count_x": "4", "label_count_y": "4", "label_item_header": "IH",
        "label_item_trailer": "IT", "label_count": )" +
                             dynamic("copies")),
                    field(dynamic("name")), field(dynamic("$labelNo"), 55)}));
    job.engine.designs.stored["IH"] =
        design({settings(R"("label_page_width": "100", "label_page_height": "100")"),
                field(fixed("IH")), field(dynamic("$recordNo"), 55)});
    job.engine.designs.stored["IT"] = separator(fixed("IT"));
    // Whole counts are truncated; what is no number is 1; 0 draws nothing, not even the item
    // separators; a negative count draws the separators alone, however far below 0 it lies.
    // The counts run through the job although the reader starts every record afresh.
    const testing::PdfFile pdf(
        job.run("name,copies\nA,3\nB,2.9\nC,\nD,abc\nE,0\nF,-1\nG,1e0\nH,-1e10\n"));
    EXPECT_EQ(cells(pdf, 1),
              (std::vector<std::string>{"0,0: IH 1", "0,1: A 1", "0,2: A 2", "0,3: A 3", "1,0: IT",
                                        "1,1: IH 2", "1,2: B 4", "1,3: B 5", "2,0: IT", "2,1: IH 3",
                                        "2,2: C 6", "2,3: IT", "3,0: IH 4", "3,1: D 7", "3,2: IT",
                                        "3,3: IH 5"}));
    EXPECT_EQ(cells(pdf, 2), (std::vector<std::string>{"0,0: IT", "0,1: IH 6", "0,2: G 8",
                                                       "0,3: IT", "1,0: IH 7", "1,1: IT"}));
}

TEST(JobLabel, PageSeparatorsSeeThePageBeforeTheirOwn)
{
    // A page of 200 × 400 with borders of 100 above and below a grid of 2 × 2.
    Job job(design({settings(R"("label_page_width": "200", "label_page_height": "400",
        "label_count_x": "2", "label_count_y": "2", "label_top_border": "100",
        "label_bottom_border": "100", "label_page_header": "PH", "label_page_trailer": "PT")"),
                    field(dynamic("$labelNo")), field(dynamic("$pageNo"), 55)}));
    job.engine.designs.stored["PH"] = separator(fixed("PH"));
    job.engine.designs.stored["PT"] =
        design({settings(R"("label_page_width": "100", "label_page_height": "100")"),
                field(fixed("PT")), field(dynamic("$pageNo"), 55)});
    job.engine.designs.stored["PH"] = job.engine.designs.stored["PT"];
    const testing::PdfFile pdf(job.run("name\nA\nB\nC\nD\nE\n"));
    EXPECT_EQ(cells(pdf, 1), (std::vector<std::string>{"0,0: PT 0", "1,0: 1 1", "1,1: 2 1",
                                                       "2,0: 3 1", "2,1: 4 1", "3,0: PT 0"}));
    EXPECT_EQ(cells(pdf, 2), (std::vector<std::string>{"0,0: PT 1", "1,0: 5 2", "3,0: PT 1"}));
}

TEST(JobLabel, JobSeparatorsTakeTheCellsTheirSizeNeeds)
{
    // A job header one and a half cells wide takes two; a job trailer half a cell high takes
    // one, and sits at its top.
    Job job(design({settings(kGrid2x2 + R"(, "label_job_header": "JH", "label_job_trailer": "JT")"),
                    field(dynamic("name"))}));
    job.engine.designs.stored["JH"] = separator(fixed("JH"), 150, 100);
    job.engine.designs.stored["JT"] = separator(fixed("JT"), 100, 50);
    const testing::PdfFile pdf(job.run("name\nA\nB\nC\nD\nE\n"));
    EXPECT_EQ(cells(pdf, 1), (std::vector<std::string>{"0,0: JH", "1,0: A", "1,1: B"}));
    EXPECT_EQ(cells(pdf, 2), (std::vector<std::string>{"0,0: C", "0,1: D", "1,0: E", "1,1: JT"}));
    const testing::WordBox trailer = pdf.words(2).back();
    EXPECT_GT(trailer.yMin, 100);
    EXPECT_LT(trailer.yMax, 150) << "the trailer lies in the top half of its cell";
}

TEST(JobLabel, ADesignIsNeverDrawnInsideItself)
{
    // One label a page below a top border. The page header is the label's own design: drawn
    // on the page the job header begins, skipped with a warning on the pages labels begin. An
    // item header that cannot be read draws nothing.
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    Job job("");
    job.engine.designs.stored["MAIN"] =
        design({settings(R"("label_page_width": "100", "label_page_height": "200",
            "label_top_border": "100", "label_page_header": "MAIN", "label_job_header": "JH",
            "label_item_header": "GONE")"),
                field(dynamic("name"))});
    job.engine.designs.stored["JH"] = separator(fixed("JH"));
    job.label.loadCode(std::nullopt, "MAIN");
    auto reader = data::makeJobParser(job.label.dataParser);
    ReaderSource source(*reader, {});
    reader->setCreateLabel([&](data::JobParser&) { job.label.parse(source); });
    reader->parse("name\nA\nB\n");
    const testing::PdfFile pdf(job.label.getpdfdata());
    ASSERT_EQ(pdf.pageCount(), 3);
    EXPECT_EQ(cells(pdf, 1), (std::vector<std::string>{"0,0: A", "1,0: JH"}));
    EXPECT_EQ(cells(pdf, 2), (std::vector<std::string>{"1,0: A"}));
    EXPECT_EQ(cells(pdf, 3), (std::vector<std::string>{"1,0: B"}));
    EXPECT_TRUE(captured->contains("Recursive sublabel MAIN"));
    EXPECT_TRUE(captured->contains("GONE"));
}

TEST(JobLabel, NamesTheDesignThatCannotBeLoaded)
{
    const struct {
        std::optional<std::string> code, id;
        const char* message;
    } cases[] = {
        {std::nullopt, "GONE", "design GONE cannot be read"},
        {"[]", std::nullopt, "does not begin with its label settings"},
        {R"([{"type": "line", "position": {"top": 0, "left": 0, "width": 10, "height": 10},
            "form": {}}])",
         std::nullopt, "does not begin with its label settings"},
    };
    for (const auto& c : cases) {
        Job job("");
        try {
            job.label.loadCode(c.code, c.id);
            ADD_FAILURE() << c.message;
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

const std::string kShelf = R"("label_page_width": "200", "label_page_height": "100",
    "label_count_x": "2", "label_reference_type": "ESL", "label_reference": )";

TEST(JobLabel, FilesEachPagesTargetInTheAttachedMetadata)
{
    // Two labels a page. The second label of page 1 and both of page 2 have no address: they
    // go to no target, also after a label that had one. On page 3 the last label wins.
    Job job(design({settings(kShelf + dynamic("addr") + R"(, "label_xSize": "296",
        "label_colors": "BWR", "name": "Regal", "label_ToC": )" +
                             dynamic("aisle")),
                    field(dynamic("aisle"))}));
    const std::string bytes = job.run("addr,aisle\nT1,X\n,X\n,Y\n,Y\nT4,Z\nÜber/5,Z\n");
    const Json meta = attachedMeta(bytes);
    const std::string expected =
        R"({"type": "ESL", "labels": {"1": {"target": "T1", "xSize": 296, "ySize": 88, )"
        R"("colors": "BWR"}, "3": {"target": "\u00dcber/5", "xSize": 296, "ySize": 88, )"
        R"("colors": "BWR"}}})";
    EXPECT_EQ(base::toJson(meta), expected);
    EXPECT_EQ(meta.at("labels").at("3").at("target").text(), "Über/5");

    // The document keeps its title and outline beside the attachment.
    const testing::PdfFile pdf(bytes);
    const testing::Decoded info = testing::runProgram({"pdfinfo", pdf.path()});
    EXPECT_NE(info.output.find("Regal"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
    const testing::Decoded outline =
        testing::runProgram({"qpdf", "--json", "--json-key=outlines", pdf.path()});
    const Json entries = parseJson(outline.output).at("outlines");
    ASSERT_EQ(entries.size(), 3u) << outline.output;
    EXPECT_EQ(entries[2].at("title").text(), "Z");
}

TEST(JobLabel, RunsCountersAndTargetsThroughJsonAndXmlJobs)
{
    // One label a page. The second record has no address (none in JSON, an empty element in
    // XML), so its two copies go to no target; the counters run on although both readers take
    // every record back out of their values.
    const struct {
        const char* format;
        const char* path;
        const char* data;
    } jobs[] = {
        {"json", "/", R"([{"n": "A", "a": "T1"}, {"n": "B", "c": 2}, {"n": "C", "a": "T3"}])"},
        {"xml", "/l/r/",
         "<l><r><n>A</n><a>T1</a></r><r><n>B</n><a/><c>2</c></r><r><n>C</n><a>T3</a></r></l>"},
    };
    for (const auto& job : jobs) {
        const std::string at = std::string(job.format) == "json" ? "/@" : "/l/r/";
        const auto value = [&](const char* name) {
            return dynamic(at + name + (at == "/@" ? "" : "/"));
        };
        Job run(design({R"({"type": "#Label", "form": {"label_page_format": "pt",
            "label_page_width": "100", "label_page_height": "100", "label_data_format": ")" +
                            std::string(job.format) + R"(", "label_xpath": ")" + job.path +
                            R"(", "label_reference_type": "ESL", "label_reference": )" +
                            value("a") + R"(, "label_count": )" + value("c") + "}}",
                        field(value("n"), 10, 20), field(dynamic("$labelNo"), 40, 20),
                        field(dynamic("$recordNo"), 70, 20)}));
        const std::string bytes = run.run(job.data);
        const testing::PdfFile pdf(bytes);
        ASSERT_EQ(pdf.pageCount(), 4) << job.format;
        const std::vector<std::string> expected[] = {
            {"0,0: A 1 1"}, {"0,0: B 2 2"}, {"0,0: B 3 2"}, {"0,0: C 4 3"}};
        for (int page = 1; page <= 4; ++page)
            EXPECT_EQ(cells(pdf, page), expected[page - 1]) << job.format << " " << page;
        const Json labels = attachedMeta(bytes).at("labels");
        ASSERT_EQ(labels.size(), 2u) << job.format << " " << base::toJson(labels);
        EXPECT_EQ(labels.at("1").at("target"), Json("T1"));
        EXPECT_EQ(labels.at("4").at("target"), Json("T3"));
    }
}

TEST(JobLabel, FindsTheShelfLabelsBoundToAnArticle)
{
    Job job(design({settings(R"("label_page_width": "100", "label_page_height": "100",
        "label_reference_type": "ESL", "label_indirect_reference": "YES",
        "label_item_header": "IH", "label_reference": )" +
                             dynamic("article")),
                    field(dynamic("$xSize"), 10, 20), field(dynamic("$colors"), 40, 20),
                    field(dynamic("$recordNo"), 70, 20)}));
    job.engine.designs.stored["IH"] = separator(fixed("IH"));
    job.label.userId = "u1";
    job.shelf.memberships["u1"] = {"g1"};
    job.shelf.tags = {{"g1", {"ART", "B2", 400, 300, "BWR"}},
                      {"u1", {"ART", "B1", 232, 88, "Mono"}},
                      {"other", {"ART", "B9", 1, 1, "Mono"}},
                      {"u1", {"ART", "B1", 296, 128, "BW"}}};
    const std::string bytes = job.run("article\nART\nNONE\n");
    // Each tag is an item of one label: the user's own tags first, then the group's. An
    // article without tags is drawn as a label without a target, whose tag values are unset.
    const testing::PdfFile pdf(bytes);
    ASSERT_EQ(pdf.pageCount(), 8);
    const std::vector<std::string> expected[] = {
        {"0,0: IH"}, {"0,0: 232 Mono 1"}, {"0,0: IH"}, {"0,0: 296 BW 2"},
        {"0,0: IH"}, {"0,0: 400 BWR 3"},  {"0,0: IH"}, {"0,0: data data 4"}};
    for (int page = 1; page <= 8; ++page)
        EXPECT_EQ(cells(pdf, page), expected[page - 1]) << page;
    // An item header is filed like a label: under the target being drawn.
    const Json labels = attachedMeta(bytes).at("labels");
    ASSERT_EQ(labels.size(), 6u);
    for (const char* page : {"1", "2"})
        EXPECT_EQ(base::toJson(labels.at(page)), R"({"target": "ART", "base": "B1", "xSize": 232, )"
                                                 R"("ySize": 88, "colors": "Mono"})");
    EXPECT_EQ(labels.at("4").at("ySize"), Json(128));
    EXPECT_EQ(labels.at("6").at("base"), Json("B2"));
    EXPECT_EQ(job.shelf.groupQueries, 1);
}

TEST(JobLabel, SeparatorsLeaveTheJobTypeAlone)
{
    // The job trailer's own settings say "Print": the job stays a shelf-label job.
    Job job(design({settings(kShelf + dynamic("addr") + R"(, "label_job_trailer": "JT")"),
                    field(dynamic("addr"))}));
    job.engine.designs.stored["JT"] = separator(fixed("JT"));
    const Json meta = attachedMeta(job.run("addr\nT1\n"));
    EXPECT_EQ(meta.at("type").text(), "ESL");
    EXPECT_EQ(meta.at("labels").size(), 1u) << "the trailer goes to no target";

    // A job that drew no label is an error, with its metadata attached all the same. Its job
    // trailer is drawn, without a record to keep counters in.
    Job empty(design({settings(kShelf + dynamic("addr") + R"(, "label_job_trailer": "JT")"),
                      field(dynamic("addr"))}));
    empty.engine.designs.stored["JT"] = separator(fixed("JT"));
    const std::string bytes = empty.run("addr\n");
    EXPECT_EQ(base::toJson(attachedMeta(bytes)), R"({"type": "Error", "labels": {}})");
    EXPECT_EQ(cells(testing::PdfFile(bytes), 1), (std::vector<std::string>{"0,0: JT"}));
}

TEST(JobLabel, PrintsInAFontUploadedToTheDesignStore)
{
    const std::string upload = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    const std::string code =
        design({settings(R"("label_page_width": "200", "label_page_height": "100")"),
                R"({"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 50},
            "form": {"font": "upload-7", "data": {"type": "static", "value": "Serif"}}})"});
    // Registered once for the process, embedded in every document that uses it.
    for (int run = 0; run < 2; ++run) {
        Job job(code);
        job.engine.designs.stored["upload-7"] = run == 0 ? upload : "";
        const testing::PdfFile pdf(job.run("name\nA\n"));
        EXPECT_NE(pdf.fonts().find("+upload-7"), std::string::npos) << run << pdf.fonts();
        EXPECT_EQ(pdf.words(1).at(0).text, "Serif");
    }
}

TEST(JobLabel, AReplacedUploadedFontPrintsFromTheNextJobOn)
{
    const std::string code =
        design({settings(R"("label_page_width": "300", "label_page_height": "100")"),
                R"({"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 50},
            "form": {"font": "upload-8", "fontSize": 20,
                     "data": {"type": "static", "value": "Wide"}}})"});
    const std::string serif = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    const std::string mono = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    // The word's width as the reader finds it, job by job, while the file is replaced and
    // put back.
    std::vector<double> widths;
    for (const std::string* file : {&serif, &mono, &serif}) {
        Job job(code);
        job.engine.designs.stored["upload-8"] = *file;
        const testing::PdfFile pdf(job.run("name\nA\n"));
        const std::vector<testing::WordBox> words = pdf.words(1);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, "Wide");
        widths.push_back(words[0].xMax - words[0].xMin);
    }
    // Four monospaced advances of 0.602 em at 20 points, and the serif's own width back.
    EXPECT_NEAR(widths[1], 4 * 0.602 * 20, 0.5);
    EXPECT_GT(std::abs(widths[0] - widths[1]), 2);
    EXPECT_NEAR(widths[2], widths[0], 0.01);
}

} // namespace
} // namespace dravo::label
