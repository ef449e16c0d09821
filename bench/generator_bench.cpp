// Job production in label worker processes: 16 jobs of 5,000 reference labels (100 × 50 mm with
// a frame, a fixed text, a text from the data, a Code 128 and a level-M QR Code of a
// 26-character address; every record differs), handed to the pool at once by 16 threads, with
// the argument's number of workers. The program is its own worker.
#include "base/config.h"
#include "font/font_catalogue.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_description.h"
#include "label/description/label_migration.h"
#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_loop.h"
#include "pdf/page_format.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <future>
#include <string_view>

using namespace dravo;

namespace {

constexpr int kJobs = 16;
// Also the stride between the number ranges of the jobs and the page count expected of each, one
// page a label.
constexpr int kLabels = 5000;

// The xPath values name, code and url are the column headings that jobData writes; renaming one
// means renaming the other.
const char* kDesign = R"([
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
                 "data": {"type": "dynamic", "xPath": "url"}}}])";

// Serves both sides: the pool passes its number of workers, while an Engine passes 0, since it
// draws in its own process.
base::Config config(int workers)
{
    return base::Config(base::Json(base::JsonObject{
        {"converter", base::Json(base::JsonObject{{"function", "none"}})},
        {"processor",
         base::Json(base::JsonObject{{"count", workers}, {"maxTasks", base::Json()}})}}));
}

/// What a worker of this program draws with: the engine's tables, no stored designs.
struct Engine {
    // Members are initialised in the order declared, and later ones are built from earlier ones:
    // kinds from forms and formats, description from kinds, services from settings, catalogue and
    // description. Keep that order.
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    label::CommandForms forms;
    pdf::PageFormats formats{base::Json()};
    label::JsonCmdTable kinds{forms, {true, true}, formats};
    label::DescriptionServices description{
        kinds, nullptr,
        [](std::string code) { return label::updateLabelDescription(std::move(code), {}); }};
    base::Config settings = config(0);
    label::GeneratorServices services{settings, catalogue, description};
};

// Hands serveWorker the task for its jobs. The engine is static because the task uses it after
// this function has returned; each call of the task makes a new LabelGenerator over the same
// tables.
label::WorkerTask prepare(std::string_view)
{
    static Engine engine;
    return label::generatorTask([](const label::ProduceArgs& args) {
        return label::LabelGenerator(engine.services).produce(args);
    });
}

std::string jobData(int job)
{
    std::string csv = "name,code,url\n";
    for (int i = 0; i < kLabels; ++i) {
        // Jobs get ranges that do not overlap. Job 3, record 7 gives 1000000 + 15000 + 7 =
        // 1015007; the highest, job 15 with record 4999, is 1079999, so all numbers have seven
        // digits.
        const std::string n = std::to_string(1000000 + job * kLabels + i);
        // Dropping the leading 1 leaves six digits with their zeros, here 015007, so every address
        // has the same length.
        csv += "Article " + n + ",LOT" + n + ",https://dravo.example/a" + n.substr(1) + "\n";
    }
    return csv;
}

void PoolJobs(benchmark::State& state)
{
    const base::Config settings = config(static_cast<int>(state.range(0)));
    // The link resolves to this very program, which the pool starts again for each worker; main
    // recognises such a start by its flag.
    label::ParallelLabelGenerator generator(
        settings, nullptr,
        {.program = std::filesystem::read_symlink("/proc/self/exe").string(), .setup = "bench"});
    // Built ahead of the loop, so that writing the CSV text is not timed.
    std::vector<label::ProduceArgs> jobs;
    for (int job = 0; job < kJobs; ++job)
        jobs.push_back({.code = kDesign, .data = jobData(job)});
    // Every worker prepared before the clock runs.
    std::vector<std::future<label::ProduceResult>> warm;
    // One small job per worker, all at once: run one after another, they could all go to the same
    // worker and leave the others cold.
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i)
        warm.push_back(std::async(
            std::launch::async, [&] { return generator.produce({.code = kDesign, .count = 1}); }));
    // Waits for each warm-up and rethrows any exception it ended with.
    for (auto& w : warm)
        w.get();

    for (auto _ : state) {
        std::vector<std::future<label::ProduceResult>> runs;
        // The lambda refers to the element of jobs itself, not to a copy, so the vector must stay
        // unchanged until all runs are done.
        for (const label::ProduceArgs& job : jobs)
            runs.push_back(std::async(std::launch::async, [&] { return generator.produce(job); }));
        // The iteration ends only when the last job is done, so the time is that of the whole
        // batch.
        for (auto& run : runs)
            if (run.get().pageCount != kLabels)
                state.SkipWithError("a job did not give all its labels");
    }
    // One iteration counts 16 x 5,000 = 80,000 labels.
    state.SetItemsProcessed(state.iterations() * kJobs * kLabels);
}
// Wall time is needed because the drawing happens in other processes, and this thread mostly
// waits. The arguments are the worker counts, so the two times give the speed-up.
BENCHMARK(PoolJobs)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/// One job of 5,000 labels on this thread, for the cost of a worker's production.
void LocalJob(benchmark::State& state)
{
    // Built before the loop and kept between calls, as the library may call this function several
    // times to settle the number of iterations.
    static Engine engine;
    const label::ProduceArgs job{.code = kDesign, .data = jobData(0)};
    for (auto _ : state)
        if (label::LabelGenerator(engine.services).produce(job).pageCount != kLabels)
            state.SkipWithError("the job did not give all its labels");
    state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(LocalJob)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // This check must come before the benchmark library starts; otherwise a worker would run the
    // benchmarks itself and start pools of its own.
    if (argc == 2 && std::string_view(argv[1]) == label::kWorkerFlag)
        return label::serveWorker(prepare);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
