// The hot path of every job: labels drawn on the canvas and the PDF taken out. One iteration
// is one A4 page of 24 labels, each with a line of text, an EAN-13 and a Code 128 symbol.
#include "base/json.h"
#include "base/text.h"
#include "data/job_readers.h"
#include "font/font_catalogue.h"
#include "image/svg_drawing.h"
#include "label/canvas/code128.h"
#include "label/canvas/label.h"
#include "label/canvas/value_source.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "label/description/json_label.h"
#include "label/description/label_migration.h"
#include "label/generator/drawing_task.h"
#include "label/text/multi_line.h"
#include "pdf/page_format.h"

#include <benchmark/benchmark.h>

using namespace dravo;

static void LabelPage(benchmark::State& state)
{
    font::FontCatalogue catalogue(std::vector<std::string>{});
    for (auto _ : state) {
        auto label = label::Label::make<label::Label>(catalogue);
        label->dimensions = {3, 8};
        label->initialize();
        for (int i = 0; i < 24; ++i) {
            label->preLabel();
            label::LabelField text({5, 80, 190, 100});
            label->genericText(text, "Article " + std::to_string(1000 + i) + " – 12,50 €");
            label->genericBarcode({5, 10, 90, 75}, std::to_string(400638133390 + i));
            label->genericBarcode({100, 10, 190, 75}, "LOT" + std::to_string(i), "Code128");
            label->postLabel();
        }
        benchmark::DoNotOptimize(label->getpdfdata());
    }
}
BENCHMARK(LabelPage)->Unit(benchmark::kMillisecond);

static void StandardFontText(benchmark::State& state)
{
    for (auto _ : state) {
        pdf::OptCanvas canvas({.pageCompression = true});
        canvas.setFont("Helvetica", 10);
        for (int i = 0; i < 1000; ++i)
            canvas.drawString(10, 10 + i % 800, "Price 12,50 € per 100 g");
        benchmark::DoNotOptimize(canvas.getpdfdata());
    }
}
BENCHMARK(StandardFontText)->Unit(benchmark::kMillisecond);

// One multi-line block fitted and drawn as a request draws it, under its drawing's limits: a
// German product text, hyphenated, shrunk from 24 pt into a field of 60 × 30 mm. The argument
// is the number of words; the text is set in one column, or in three for the longer ones.
static void MultiLineBlock(benchmark::State& state)
{
    font::FontCatalogue catalogue(std::vector<std::string>{});
    const auto words = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < words; ++i)
        text += i % 7 == 6 ? "Lebensmittelzusatzstoffe\n" : "Zutaten aus kontrolliertem Anbau, ";
    label::MultiLineSettings settings;
    settings.fontSize = 24;
    settings.dictLanguage = "de";
    settings.numColumns = words > 200 ? 3 : 1;
    const label::MultiLine block(text);
    const label::DrawingTask task({});
    for (auto _ : state) {
        auto label = label::Label::make<label::Label>(catalogue);
        label->preLabel();
        label::LabelField field({10, 10, 180, 95});
        label->setFont("Helvetica", 24);
        block.draw(*label, field, settings);
        label->postLabel();
        benchmark::DoNotOptimize(label->getpdfdata());
    }
}
BENCHMARK(MultiLineBlock)->Arg(60)->Arg(2000)->Unit(benchmark::kMillisecond);

// A whole job as production runs it: the reference design (100 × 50 mm with a frame, a fixed
// text, a text from the data, a Code 128 and a level-M QR Code of a 26-character address)
// through the job label, fed by the CSV reader, from CSV bytes to PDF bytes. Every record
// differs. The argument is the number of labels. `extra` adds entries to the design.
static void drawJob(benchmark::State& state, const std::string& extra)
{
    font::FontCatalogue catalogue(std::vector<std::string>{});
    label::CommandForms forms;
    pdf::PageFormats formats{base::Json()};
    label::JsonCmdTable kinds(forms, {true, true}, formats);
    const label::DescriptionServices services{
        kinds, nullptr,
        [](std::string code) { return label::updateLabelDescription(std::move(code), {}); }};
    const std::string design = R"([
        {"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "100",
            "label_page_height": "50", "label_data_format": "csv"}},
        {"type": "box", "position": {"top": 2, "left": 2, "width": 96, "height": 96},
            "form": {"stroke": "1"}},
        {"type": "field", "position": {"top": 5, "left": 5, "width": 55, "height": 15},
            "form": {"font": "Helvetica", "data": {"type": "static", "value": "Lot"}}},
        {"type": "field", "position": {"top": 25, "left": 5, "width": 55, "height": 20},
            "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
        {"type": "bar", "position": {"top": 55, "left": 5, "width": 55, "height": 35},
            "form": {"barcodeType": "Code-128", "data": {"type": "dynamic", "xPath": "code"}}},
        {"type": "bar", "position": {"top": 20, "left": 65, "width": 30, "height": 60},
            "form": {"barcodeType": "QR-M", "humanReadable": "NO",
                     "data": {"type": "dynamic", "xPath": "url"}}})" +
                               extra + "]";
    const auto count = static_cast<int>(state.range(0));
    std::string csv = "name,code,url\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(100000 + i);
        csv += "Article " + n + ",LOT" + n + ",https://dravo.example/" + n.substr(2) + "\n";
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        label::JsonLabel job(catalogue, services);
        job.loadCode(design);
        auto reader = data::makeJobParser(job.dataParser);
        label::ReaderSource source(*reader, {});
        reader->setLabelPath(job.labelPath());
        reader->setCreateLabel([&](data::JobParser&) { job.parse(source); });
        reader->parse(csv);
        bytes = job.getpdfdata().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes/label"] = static_cast<double>(bytes) / count;
    state.SetItemsProcessed(state.iterations() * count);
}
static void JobFromCsv(benchmark::State& state)
{
    drawJob(state, "");
}
BENCHMARK(JobFromCsv)->Arg(10000)->Arg(1000)->Unit(benchmark::kMillisecond);

// A logo drawn in SVG on every label of the job: rendered once for the whole job.
static const char* const kSvgLogo =
    R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="120" height="60"><rect x="5" y="5" width="110" height="50" fill="#c00" stroke="black" stroke-width="3"/><circle cx="60" cy="30" r="20" fill="blue"/></svg>)svg";

static void JobWithSvgLogo(benchmark::State& state)
{
    drawJob(state, R"(, {"type": "bitmap", "position": {"top": 80, "left": 65, "width": 30,
                         "height": 15}, "form": {"bitmap": {"type": "static", "value":
                         "data:image/svg+xml;base64,)" +
                       base::base64Encode(kSvgLogo) + "\"}}}");
}
BENCHMARK(JobWithSvgLogo)->Arg(1000)->Unit(benchmark::kMillisecond);

// One SVG logo rendered: in its own process, as a drawing is (0), and in this one (1).
static void SvgRender(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(state.range(0) ? image::renderSvgHere(kSvgLogo).pdf.size()
                                                : image::renderSvg(kSvgLogo).pdf.size());
}
BENCHMARK(SvgRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Code 128 symbol characters of long data, digits and letters in turn: the time a character
// stays the same however long the data grows.
static void Code128LongData(benchmark::State& state)
{
    std::string data;
    while (data.size() < static_cast<std::size_t>(state.range(0)))
        data += "1234A";
    for (auto _ : state)
        benchmark::DoNotOptimize(label::code128Values(data));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(Code128LongData)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
