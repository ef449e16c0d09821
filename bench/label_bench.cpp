// The hot path of every job: labels drawn on the canvas and the PDF taken out. One iteration
// is one A4 page of 24 labels, each with a line of text, an EAN-13 and a Code 128 symbol.
#include "font/font_catalogue.h"
#include "label/canvas/label.h"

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
