// What the "#Label" entry does to each label drawn from its design: the document title, the
// mirror, the language and the outline, judged in the finished PDF by qpdf, pdfinfo and a
// rendering.

#include "base/json.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/description/job_state.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_command.h"
#include "label/description/label_description.h"
#include "label/description/label_target.h"
#include "label/engine_fixture.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;
using base::parseJson;

/// A job's canvas: a label canvas that keeps the outline and the job type.
class JobCanvas : public Label, public JobState {
public:
    explicit JobCanvas(font::FontCatalogue& catalogue) : Label(catalogue) {}
    OutlineState& outline() override { return outline_; }
    void setJobType(const std::string& type) override { jobType = type; }
    std::string jobType = "Error";

private:
    OutlineState outline_;
};

/// One design loaded on a job canvas, whose labels are drawn one by one.
struct Job {
    explicit Job(const std::string& code)
    {
        EXPECT_TRUE(description.loadCode({.canvas = &target, .code = code}));
        canvas.initialize();
    }

    /// Draws one label with `toc` as the outline text (null: the reference has no data).
    void label(const Json& toc = Json())
    {
        LabelCommand& settings = description.settings();
        if (!toc.isNull())
            settings.set("label_ToC", Json(base::JsonObject{{"type", "static"}, {"value", toc}}));
        canvas.preLabel();
        for (BaseCommand* command : description.cmds)
            command->printOut(canvas);
        canvas.postLabel();
    }

    font::FontCatalogue catalogue{std::vector<std::string>{}};
    testing::LabelEngine engine;
    JobCanvas canvas{catalogue};
    LabelTarget target{canvas};
    LabelDescription description{engine.services};
};

/// The outline as qpdf reads it: each entry's title, page, open flag and children.
Json outlines(const std::string& pdf)
{
    const testing::PdfFile file(pdf);
    const testing::Decoded qpdf =
        testing::runProgram({"qpdf", "--json", "--json-key=outlines", file.path()});
    EXPECT_EQ(qpdf.status, 0) << qpdf.output;
    return parseJson(qpdf.output).at("outlines");
}

/// "title@page" of each entry, children in brackets, "+" for an entry shown open.
std::string shape(const Json& entries)
{
    std::string out;
    for (const Json& e : entries.items()) {
        if (!out.empty())
            out += " ";
        out += e.at("title").text() + "@" + std::to_string(e.at("destpageposfrom1").asInt());
        if (e.at("kids").size() > 0)
            out += (e.at("open").asBool() ? "+[" : "[") + shape(e.at("kids")) + "]";
    }
    return out;
}

const char* const kOnePerPage = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_page_width": "200", "label_page_height": "100", "name": "Überblick",
    "label_reference_type": "ESL", "label_lng": {"type": "static", "value": "de"}}}])";

TEST(LabelSettingsOutput, GroupRunsOfOutlineTextsByPage)
{
    Job job(kOnePerPage);
    for (const char* toc : {"A", "A", "B", "A"})
        job.label(toc);
    EXPECT_EQ(shape(outlines(job.canvas.getpdfdata())), "A@1[1@1 2@2] B@3[1@3] A@4[1@4]");
    EXPECT_EQ(job.canvas.outline().bookmarkId, 7);
    EXPECT_EQ(job.canvas.jobType, "ESL");
    EXPECT_EQ(job.canvas.language(), "de");
}

TEST(LabelSettingsOutput, LabelsWithoutTextLeaveTheGroupOpen)
{
    // Two labels a page: A, nothing, A on page 1, then A and the placeholder on page 2.
    Job job(R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
        "label_page_height": "100", "label_count_x": "2"}}])");
    job.label("A");
    job.label("");
    job.label("A");
    job.label("A");
    job.label("label_ToC");
    job.label("B");
    EXPECT_EQ(shape(outlines(job.canvas.getpdfdata())), "A@1[1@1 2@2] B@3[1@3]");
    EXPECT_EQ(job.canvas.jobType, "Print");
}

TEST(LabelSettingsOutput, NameTheDocumentAndMirrorEachLabel)
{
    Job job(R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
        "label_page_height": "100", "name": "Überblick", "label_mirror": "YES"}},
        {"type": "box", "form": {"stroke": "0"},
         "position": {"left": 0, "top": 0, "width": 20, "height": 100}}])");
    job.label();
    const testing::PdfFile file(job.canvas.getpdfdata());
    const testing::Decoded info = testing::runProgram({"pdfinfo", file.path()});
    EXPECT_NE(info.output.find("Title:           Überblick"), std::string::npos) << info.output;
    // The box at the left edge of the design is drawn at the right edge of the label.
    const testing::Picture page(file.render(1, 72));
    EXPECT_TRUE(page.dark(190, 50));
    EXPECT_FALSE(page.dark(10, 50));
}

} // namespace
} // namespace dravo::label
