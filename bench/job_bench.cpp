// The figures of a whole job: a CSV file of reference labels becomes one PDF, measured against
// libqrencode alone on the same QR Codes, at two sizes, with the peak memory of the larger run
// taken from a child process of its own; then 16 such jobs through the label worker pool, with
// one worker and with four. Prints one JSON object with a row a figure, which scripts/bench
// turns into its table.
//
// The reference label is 100 x 50 mm: a frame, a fixed text, a text from the data, a Code 128
// and a level-M QR Code of a 26-character address, every record different.
//
//   job_bench                     all figures
//   job_bench --child N FILE      one run of N labels; writes "seconds bytes" to FILE
//   job_bench --pdf N FILE        writes the PDF of N labels to FILE, for readers to measure
//   job_bench --multiprocessing-fork   a label worker of the pool, started by the pool
#include "base/child_process.h"
#include "base/config.h"
#include "base/format.h"
#include "data/job_readers.h"
#include "font/font_catalogue.h"
#include "label/canvas/value_source.h"
#include "label/description/json_label.h"
#include "label/engine_fixture.h"
#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <qrencode.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace dravo;

namespace {

using Clock = std::chrono::steady_clock;

// What the reference job took before symbols were drawn at a pixel a module and pages deflated
// at the fastest level: its PDF a label and the peak memory of 100,000 labels. Neither may
// grow.
constexpr double kBytesBefore = 1210, kPeakMiBBefore = 181;

const char* const kDesign = R"([
 {"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "100",
   "label_page_height": "50", "label_resolution": "300", "label_data_format": "csv"}},
 {"type": "box", "position": {"top": 2, "left": 1, "width": 98, "height": 96},
  "form": {"stroke": "0.8"}},
 {"type": "field", "position": {"top": 6, "left": 4, "width": 56, "height": 14},
  "form": {"font": "Helvetica-Bold", "data": {"type": "static", "value": "DRAVO Logistics"}}},
 {"type": "field", "position": {"top": 22, "left": 4, "width": 56, "height": 14},
  "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
 {"type": "bar", "position": {"top": 44, "left": 4, "width": 56, "height": 48},
  "form": {"barcodeType": "Code-128", "data": {"type": "dynamic", "xPath": "code"}}},
 {"type": "bar", "position": {"top": 10, "left": 64, "width": 32, "height": 80},
  "form": {"barcodeType": "QR-M", "humanReadable": "NO",
           "data": {"type": "dynamic", "xPath": "address"}}}
])";

/// The 26-character address of record `i`.
std::string address(int i)
{
    return base::format("https://ex.org/l/A{:08}", i);
}

/// A CSV file of `count` records from record `first` on, each different in every field.
std::string referenceCsv(int count, int first = 0)
{
    std::string csv = "name,code,address\n";
    csv.reserve(static_cast<std::size_t>(count) * 64);
    for (int i = first; i < first + count; ++i)
        csv += base::format("Pallet {} of order {},LOT-{:07},{}\n", i % 97 + 1, 100000 + i, i,
                            address(i));
    return csv;
}

/// What one job gave.
struct JobRun {
    double seconds = 0;
    std::size_t bytes = 0;
    std::string pdf;
};

/// One production as the server makes it: the design loaded by a job label, the CSV read by
/// the job's reader, each record drawn, the PDF taken out.
JobRun runJob(const std::string& csv)
{
    testing::LabelEngine engine;
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    const Clock::time_point start = Clock::now();
    label::JsonLabel job(catalogue, engine.services);
    job.loadCode(std::string(kDesign));
    auto reader = data::makeJobParser("jparser.ReadCsvJob");
    label::ReaderSource source(*reader, {});
    reader->setLabelPath(job.labelPath());
    reader->setCreateLabel([&](data::JobParser&) { job.parse(source); });
    reader->parse(csv);
    std::string pdf = job.getpdfdata();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t bytes = pdf.size();
    return {seconds, bytes, std::move(pdf)};
}

/// libqrencode alone on the same addresses, as the label encodes them: 8-bit, level M.
double encodeQrCodes(int count)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        texts.push_back(address(i));
    const Clock::time_point start = Clock::now();
    for (const std::string& text : texts) {
        QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
        if (!code)
            throw std::runtime_error("libqrencode failed on " + text);
        QRcode_free(code);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Run>
double best(int times, Run run)
{
    double fastest = run();
    for (int i = 1; i < times; ++i)
        fastest = std::min(fastest, run());
    return fastest;
}

int child(int count, const std::string& resultFile)
{
    runJob(referenceCsv(100)); // fonts and tables, as a running server has them
    const std::string csv = referenceCsv(count);
    const JobRun run = runJob(csv);
    std::ofstream(resultFile) << run.seconds << ' ' << run.bytes << '\n';
    return 0;
}

/// A run of `count` labels in a child process: its time, its PDF and its peak memory (KiB).
struct ChildRun {
    JobRun run;
    long peakKiB = 0;
};

ChildRun inChild(int count)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path result =
        std::filesystem::temp_directory_path() / base::format("job_bench.{}", ::getpid());
    base::ChildProcess process(self.string(),
                               {self.string(), "--child", std::to_string(count), result.string()},
                               {.inheritEnvironment = true, .inheritStreams = true});
    std::optional<int> status;
    while (!(status = process.wait(std::chrono::milliseconds(1000))))
        ;
    if (*status != 0)
        throw std::runtime_error("the run in a child ended with " +
                                 base::ChildProcess::describe(*status));
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    ChildRun out;
    std::ifstream(result) >> out.run.seconds >> out.run.bytes;
    std::filesystem::remove(result);
    out.peakKiB = usage.ru_maxrss;
    return out;
}

/// The settings of a generator with `workers` label workers, and no preview maker.
base::Config generatorSettings(int workers)
{
    return base::Config(base::Json(base::JsonObject{
        {"converter", base::Json(base::JsonObject{{"function", "none"}})},
        {"processor",
         base::Json(base::JsonObject{{"count", workers}, {"maxTasks", base::Json()}})}}));
}

/// What a worker of this program draws with: the engine's tables, no stored designs.
label::WorkerTask prepareWorker(std::string_view)
{
    struct Engine {
        testing::LabelEngine tables;
        font::FontCatalogue catalogue{std::vector<std::string>{}};
        base::Config settings = generatorSettings(0);
        label::GeneratorServices services{settings, catalogue, tables.services};
    };
    static Engine engine;
    return label::generatorTask([](const label::ProduceArgs& args) {
        return label::LabelGenerator(engine.services).produce(args);
    });
}

/// 16 jobs of 5,000 labels handed to a pool of `workers` at once, each by a thread of its own
/// as the server's requests do: the seconds until the last is done.
double poolJobs(int workers, const std::vector<std::string>& csvs)
{
    const base::Config settings = generatorSettings(workers);
    label::ParallelLabelGenerator generator(
        settings, nullptr,
        {.program = std::filesystem::read_symlink("/proc/self/exe").string(), .setup = "bench"});
    // Every worker started and prepared before the clock runs.
    std::vector<std::future<label::ProduceResult>> warm;
    for (int i = 0; i < workers; ++i)
        warm.push_back(std::async(std::launch::async, [&] {
            return generator.produce({.code = kDesign, .data = referenceCsv(10)});
        }));
    for (auto& w : warm)
        w.get();
    const Clock::time_point start = Clock::now();
    std::vector<std::future<label::ProduceResult>> runs;
    for (const std::string& csv : csvs)
        runs.push_back(std::async(
            std::launch::async, [&] { return generator.produce({.code = kDesign, .data = csv}); }));
    for (auto& run : runs)
        if (run.get().pageCount != 5000)
            throw std::runtime_error("a job of the pool did not give all its labels");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Row {
    std::string name;
    double figure;
    std::string unit;
    std::string target; // empty: a figure without a target
    bool pass = true;
};

void print(const std::vector<Row>& rows)
{
    std::cout << "{\"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::cout << (i ? ",\n " : "\n ")
                  << base::format(R"({{"name": "{}", "figure": {:.4g}, "unit": "{}", )", r.name,
                                  r.figure, r.unit);
        if (r.target.empty())
            std::cout << R"("target": null, "pass": null})";
        else
            std::cout << base::format(R"("target": "{}", "pass": {}}})", r.target,
                                      r.pass ? "true" : "false");
    }
    std::cout << "\n]}\n";
}

int all()
{
    constexpr int kTen = 10000, kHundred = 100000;
    runJob(referenceCsv(100)); // warm: fonts loaded, tables built
    const std::string csv = referenceCsv(kTen);
    std::size_t bytes = 0;
    const double qr = best(3, [] { return encodeQrCodes(kTen); });
    const double job = best(3, [&] {
        const JobRun run = runJob(csv);
        bytes = run.bytes;
        return run.seconds;
    });
    // Both sizes alike, each in a fresh process, so that the ratio shows the growth alone.
    const ChildRun small = inChild(kTen);
    const ChildRun large = inChild(kHundred);
    const double growth = large.run.seconds / small.run.seconds;
    std::vector<std::string> jobs;
    for (int job = 0; job < 16; ++job)
        jobs.push_back(referenceCsv(5000, job * 5000));
    const double oneWorker = poolJobs(1, jobs);
    const double fourWorkers = poolJobs(4, jobs);

    const double perLabel = static_cast<double>(bytes) / kTen;
    const double peakMiB = static_cast<double>(large.peakKiB) / 1024;
    std::vector<Row> rows{
        {"qrencode alone, 10,000 QR Codes", qr / kTen * 1e6, "us/code", ""},
        {"job of 10,000 labels, one thread", job / kTen * 1e6, "us/label", ""},
        {"10,000 labels : 10,000 QR Codes", job / qr, "x", "<= 1.9", job / qr <= 1.9},
        {"job of 100,000 labels", large.run.seconds, "s", ""},
        {"100,000 labels : 10,000 labels", growth, "x", "<= 11", growth <= 11},
        {"peak memory of 100,000 labels", peakMiB, "MiB", base::format("<= {:.0f}", kPeakMiBBefore),
         peakMiB <= kPeakMiBBefore},
        {"PDF a label", perLabel, "bytes", base::format("<= {:.0f}", kBytesBefore),
         perLabel <= kBytesBefore},
        {"16 jobs of 5,000 labels, one worker", oneWorker, "s", ""},
        {"16 jobs of 5,000 labels, four workers", fourWorkers, "s", ""},
        {"four workers : one, speed", oneWorker / fourWorkers, "x", ">= 3",
         oneWorker / fourWorkers >= 3},
    };
    print(rows);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && args[0] == label::kWorkerFlag)
            return label::serveWorker(prepareWorker);
        if (args.size() == 3 && args[0] == "--child")
            return child(std::stoi(args[1]), args[2]);
        if (args.size() == 3 && args[0] == "--pdf") {
            std::ofstream(args[2], std::ios::binary)
                << runJob(referenceCsv(std::stoi(args[1]))).pdf;
            return 0;
        }
        if (!args.empty()) {
            std::cerr << "usage: job_bench [--child COUNT RESULT-FILE | --pdf COUNT PDF-FILE]\n";
            return 2;
        }
        return all();
    } catch (const std::exception& e) {
        std::cerr << "job_bench: " << e.what() << '\n';
        return 1;
    }
}
