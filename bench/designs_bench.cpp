// What a try-out picture and a design package cost: the first page of a label drawn as PNG at
// the editor's and at the highest resolution, and a design with its sub-label, graphic, font and
// data file exported and imported.

#include "designs/design_writer.h"
#include "designs/package.h"
#include "designs/try_handlers.h"
#include "designs/tryout_fixture.h"
#include "image/png_writer.h"
#include "image/raster.h"

#include <benchmark/benchmark.h>

namespace {

using dravo::testing::TryOutServer;

std::string labelPdf(TryOutServer& server)
{
    dravo::label::ProduceArgs args;
    args.code = dravo::testing::sampleLabel("Benchmark", "BENCH-0001");
    args.count = -1;
    return server.generator.produce(args).pdf.value_or("");
}

void BM_PageAsPng(benchmark::State& state)
{
    TryOutServer server;
    const std::string pdf = labelPdf(server);
    for (auto _ : state)
        benchmark::DoNotOptimize(dravo::designs::pageAsPng(pdf, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PageAsPng)->Arg(150)->Arg(600)->Unit(benchmark::kMillisecond);

/// A server holding "main", which shows the graphic "logo" and embeds "sub", which reads "data".
void fill(TryOutServer& server)
{
    const std::string pos = R"("position": {"left": 0, "top": 0, "width": 50, "height": 50})";
    server.addDesign("main", "alice",
                     R"([{"type": "#Label", "form": {"label_data": "data",
        "label_data_format": "csv"}}, {"type": "bitmap", "form": {"bitmap": {"type": "static",
        "value": "logo"}}, )" +
                         pos + R"(}, {"type": "sublabel", "form": {"sublabel":
        {"type": "static", "value": "sub"}}, )" +
                         pos + "}]");
    server.addDesign("sub", "alice", R"([{"type": "#Label", "form": {}}])");
    auto blob = [&](const std::string& id, const std::string& kind, const std::string& content) {
        const dravo::base::Json meta =
            dravo::base::parseJson(R"({"name": "n", "description": ""})");
        dravo::designs::writeBlob(server.db, server.blobs, id, "alice", kind, meta, content);
    };
    blob("logo", "Graphic",
         dravo::image::writePng(dravo::image::Raster(64, 64, dravo::image::PixelMode::RGB)));
    std::string rows = "item,price\n";
    for (int i = 0; i < 1000; ++i)
        rows += "item " + std::to_string(i) + "," + std::to_string(i) + ".50\n";
    blob("data", "Data", rows);
}

void BM_ExportPackage(benchmark::State& state)
{
    TryOutServer server;
    fill(server);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            dravo::designs::exportPackage(server.services, "main", {.userId = "alice"}));
}
BENCHMARK(BM_ExportPackage)->Unit(benchmark::kMillisecond);

void BM_ImportPackage(benchmark::State& state)
{
    TryOutServer server;
    fill(server);
    const std::string zip =
        dravo::designs::exportPackage(server.services, "main", {.userId = "alice"});
    for (auto _ : state)
        benchmark::DoNotOptimize(dravo::designs::importPackage(server.services, "", zip, "bob"));
}
BENCHMARK(BM_ImportPackage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
