// Labels drawn side by side are the labels drawn one at a time, byte for byte: what label runs
// share is guarded where it lives, and nothing of one run reaches another. Built with the tsan
// preset, the same test shows that no drawing races another.

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "font/font_catalogue.h"
#include "image/png_writer.h"
#include "image/raster.h"
#include "label/description/json_label.h"
#include "label/description/label_description.h"
#include "label/engine_fixture.h"
#include "label/generator/label_generator.h"
#include "label/generator/label_run.h"
#include "net/test_server.h"
#include "support/pdf_tools.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace dravo;
using base::Json;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

/// A field entry at `top`, `left`, `width` and `height` per cent of its label.
std::string entry(const char* type, int top, int left, int width, int height,
                  const std::string& form)
{
    return base::format(R"({{"type": "{}", "position": {{"top": {}, "left": {}, "width": {},
        "height": {}}}, "form": {}}})",
                        type, top, left, width, height, form);
}

std::string staticValue(const std::string& value)
{
    return base::format(R"({{"type": "static", "value": {}}})", base::toJson(Json(value)));
}

/// A design of one label a page, `width` × `height` points, whose records come from CSV.
std::string design(int width, int height, const std::vector<std::string>& fields)
{
    std::string code = base::format(
        R"([{{"type": "#Label", "form": {{"label_page_format": "pt", "label_data_format": "csv",
            "label_page_width": "{}", "label_page_height": "{}", "label_count_x": "1",
            "label_count_y": "1"}}}})",
        width, height);
    for (const std::string& field : fields)
        code += ",\n" + field;
    return code + "]";
}

/// Texts in standard and embedded fonts, right-to-left text, and a field whose data script
/// runs in the run's interpreter process.
std::string textDesign()
{
    std::vector<std::string> fields;
    const char* fonts[] = {"Helvetica",   "Times-Bold",        "Courier",
                           "DejaVu Sans", "DejaVu Serif Bold", "DejaVu Sans Mono"};
    int top = 2;
    for (const char* font : fonts) {
        fields.push_back(entry(
            "field", top, 2, 60, 10,
            base::format(R"({{"font": "{}", "data": {{"type": "dynamic", "xPath": "name"}}}})",
                         font)));
        top += 12;
    }
    fields.push_back(entry("field", 2, 65, 33, 20,
                           R"({"font": "DejaVu Sans", "data": {"type": "static",
                               "value": "Grüße שלום עולם 42"}})"));
    fields.push_back(entry("field", 30, 65, 33, 20,
                           R"j({"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name",
                               "dataScript": "val = val.upper() + '-' + str(len(val))"}})j"));
    return design(300, 200, fields);
}

/// Every barcode kind of the bar command, some from the record.
std::string barcodeDesign()
{
    const std::pair<const char*, const char*> kinds[] = {
        {"EAN-13", "400638133393"},
        {"EAN-8", "9638507"},
        {"EAN-128", "(01)04006381333931(10)AB-12"},
        {"Standard-39", "CODE 39"},
        {"Standard-39-NoCheck", "CODE 39"},
        {"Extended-39", "Code 39"},
        {"Extended-39-NoCheck", "Code 39"},
        {"Standard-93", "CODE 93"},
        {"Extended-93", "Code 93"},
        {"Code-128", ""},
        {"Interleaved 2 of 5", "12345"},
        {"QR-L", ""},
        {"QR-M", "https://example.org/label?id=42"},
        {"QR-Q", ""},
        {"QR-H", "https://example.org/label?id=43"},
        {"Datamatrix", ""},
        {"GS1 Databar Omnidirectional", "04006381333931"},
        {"GS1 Databar Expanded", "(01)98898765432106(3202)012345(15)991231"},
        {"GS1 Datamatrix", "(01)04006381333931(10)ABC"},
        {"Codabar", "123456"},
        {"MSI", "1234"},
        {"Code-11", "123-45"},
        {"POSTNET", "12345"},
        {"USPS_4State", "01234567094987654321"},
    };
    std::vector<std::string> fields;
    int i = 0;
    for (const auto& [kind, data] : kinds) {
        // An empty value takes the record's code, so that every record draws other symbols.
        const std::string value =
            *data ? staticValue(data) : std::string(R"({"type": "dynamic", "xPath": "code"})");
        fields.push_back(
            entry("bar", i / 4 * 16 + 1, i % 4 * 25 + 1, 23, 14,
                  base::format(R"({{"barcodeType": "{}", "humanReadable": "YES", "data": {}}})",
                               kind, value)));
        ++i;
    }
    return design(600, 600, fields);
}

/// A picture of one colour with a stripe, as PNG.
std::string png(std::array<std::uint8_t, 3> colour)
{
    image::Raster r(24, 12, image::PixelMode::RGB);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            for (int c = 0; c < 3; ++c)
                r.row(y)[3 * x + c] = x < 6 ? 0 : colour[static_cast<std::size_t>(c)];
    return image::writePng(r);
}

/// Pictures given as data, an SVG drawing, and pictures fetched from `server`, one of them at
/// the address the record names.
std::string pictureDesign(const dravo::testing::TestServer& server)
{
    const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="48">
<linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/>
</linearGradient><rect width="96" height="48" fill="url(#g)"/><circle cx="48" cy="24" r="12"/>
</svg>)svg";
    const auto bitmap = [](int top, int left, const std::string& data) {
        return entry("bitmap", top, left, 45, 45,
                     base::format(R"({{"bitmap": {}, "keepRatio": "KEEP"}})", data));
    };
    return design(
        200, 200,
        {bitmap(2, 2, staticValue("data:image/png;base64," + base::base64Encode(png({0, 160, 0})))),
         bitmap(2, 52, staticValue("data:image/svg+xml;base64," + base::base64Encode(svg))),
         bitmap(52, 2, staticValue(server.url("/blue"))),
         bitmap(52, 52, R"({"type": "dynamic", "xPath": "picture"})")});
}

/// The PDF with its creation and change dates blanked: they tell the second it was written.
std::string withoutDates(std::string pdf)
{
    for (std::size_t at = pdf.find("(D:"); at != std::string::npos; at = pdf.find("(D:", at + 1))
        pdf.replace(at + 3, 14, 14, '0');
    return pdf;
}

/// The engine as a server builds it, with a catalogue of DejaVu fonts of its own, so that
/// the fonts are first loaded while the runs draw side by side.
struct Engine {
    dravo::testing::LabelEngine engine;
    font::FontCatalogue catalogue{std::vector<std::string>{kDejaVu + "DejaVuSans.ttf",
                                                           kDejaVu + "DejaVuSerif-Bold.ttf",
                                                           kDejaVu + "DejaVuSansMono.ttf"}};
    base::Config config{Json(base::JsonObject{})};
    label::GeneratorServices services{config, catalogue, engine.services};
};

struct Job {
    std::string name;
    label::ProduceArgs args;
    int labels;
};

std::string produced(Engine& e, const Job& job)
{
    const label::ProduceResult result = label::LabelGenerator(e.services).produce(job.args);
    if (result.pageCount != job.labels)
        throw base::ValueError(job.name + ": " + result.pdf.value_or("no PDF"));
    return withoutDates(*result.pdf);
}

TEST(LabelRun, LabelsDrawnSideBySideAreTheLabelsDrawnOneAtATime)
{
    dravo::testing::TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
        static const std::map<std::string, std::array<std::uint8_t, 3>> colours{
            {"/red", {255, 0, 0}}, {"/blue", {0, 0, 255}}, {"/grey", {128, 128, 128}}};
        net::HttpResponse response;
        const auto it = colours.find(exchange->request().target);
        if (it != colours.end())
            response.body = png(it->second);
        else
            response.status = 404;
        exchange->respond(std::move(response));
    });
    const std::string records = "name,code,picture\nAlpha,A-1001," + server.url("/red") +
                                "\nBeta,B-2002," + server.url("/grey") + "\nGamma,C-3003," +
                                server.url("/blue") + "\n";
    const std::vector<Job> jobs = {
        {"texts", {.code = textDesign(), .data = records}, 3},
        {"barcodes", {.code = barcodeDesign(), .data = records}, 3},
        {"pictures", {.code = pictureDesign(server), .data = records}, 3},
        {"texts without data", {.code = textDesign(), .count = 2}, 2},
    };

    Engine e;
    constexpr int kThreads = 8, kRounds = 2;
    std::vector<std::vector<std::string>> side(kThreads);
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                try {
                    // Each thread takes the jobs in an order of its own.
                    for (std::size_t n = 0; n < kRounds * jobs.size(); ++n)
                        side[t].push_back(produced(e, jobs[(n + t) % jobs.size()]));
                } catch (const std::exception& error) {
                    failures[t] = error.what();
                }
            });
    }
    std::vector<std::string> alone;
    for (const Job& job : jobs)
        alone.push_back(produced(e, job));

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(failures[t], "") << "thread " << t;
        for (std::size_t n = 0; n < side[t].size(); ++n) {
            const std::size_t job = (n + t) % jobs.size();
            EXPECT_TRUE(side[t][n] == alone[job]) << jobs[job].name << " on thread " << t;
        }
    }
    // The runs drew what they were given: the script's text and the record's symbols.
    const std::string texts = dravo::testing::PdfFile(alone[0]).text(1);
    EXPECT_NE(texts.find("ALPHA-5"), std::string::npos) << texts;
    EXPECT_NE(dravo::testing::PdfFile(alone[1]).text(2).find("B-2002"), std::string::npos);
}

TEST(LabelRun, StoredDesignsDrawnFromKeptDescriptionsAreTheLabelsOfAFreshRead)
{
    // `kept` decodes each stored design once and keeps it; `fresh` decodes every read.
    label::DecodedDescriptions decoded;
    Engine kept, fresh;
    kept.engine.services.decoded = &decoded;
    for (Engine* e : {&kept, &fresh})
        e->engine.designs.stored = {{"texts", textDesign()}, {"barcodes", barcodeDesign()}};
    const std::string records = "name,code,picture\nAlpha,A-1001,\nBeta,B-2002,\n";
    const std::vector<Job> jobs = {{"texts", {.id = "texts", .data = records}, 2},
                                   {"barcodes", {.id = "barcodes", .data = records}, 2}};
    std::vector<std::string> alone;
    for (const Job& job : jobs)
        alone.push_back(produced(fresh, job));

    // Two designs, kept side by side and read by eight threads at once, never mix.
    constexpr int kThreads = 8, kRounds = 3;
    std::vector<std::vector<std::string>> side(kThreads);
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                try {
                    for (std::size_t n = 0; n < kRounds * jobs.size(); ++n)
                        side[t].push_back(produced(kept, jobs[(n + t) % jobs.size()]));
                } catch (const std::exception& error) {
                    failures[t] = error.what();
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(failures[t], "") << "thread " << t;
        for (std::size_t n = 0; n < side[t].size(); ++n) {
            const std::size_t job = (n + t) % jobs.size();
            EXPECT_TRUE(side[t][n] == alone[job]) << jobs[job].name << " on thread " << t;
        }
    }

    // A resolution given for one run leaves the kept description as it was.
    label::LabelRun run(kept.services);
    run.load({.id = "texts", .resolution = Json(300)});
    EXPECT_TRUE(produced(kept, jobs[0]) == alone[0]);

    // A change of the design is drawn from the next label on.
    for (Engine* e : {&kept, &fresh}) {
        std::string& code = e->engine.designs.stored["texts"];
        code.replace(code.find("Grüße"), std::string("Grüße").size(), "Hallo");
    }
    const std::string changed = produced(kept, jobs[0]);
    EXPECT_TRUE(changed == produced(fresh, jobs[0]));
    EXPECT_NE(dravo::testing::PdfFile(changed).text(1).find("Hallo"), std::string::npos);
}

TEST(LabelRun, IsRefusedBeforeADesignIsLoaded)
{
    Engine e;
    label::LabelRun run(e.services);
    EXPECT_EQ(run.label(), nullptr);
    EXPECT_THROW(run.finish(), base::ValueError);
    run.load({.code = design(100, 100, {})});
    ASSERT_NE(run.label(), nullptr);
    EXPECT_EQ(dravo::testing::PdfFile(run.finish()).pageCount(), 1);
}

} // namespace
