// Run from the source tree, where the interpreter side of the sandbox is found.
#include "data/read_csv_job.h"
#include "font/font_catalogue.h"
#include "form/data_field.h"
#include "form/data_object.h"
#include "form/form.h"
#include "form/form_class.h"
#include "label/canvas/label.h"
#include "label/canvas/value_source.h"
#include "script/script_session.h"

#include <benchmark/benchmark.h>

using namespace dravo;

namespace {

/// A round trip to the interpreter process that runs nothing: the compiled code is kept.
void BM_ScriptRoundTrip(benchmark::State& state)
{
    script::ScriptSession session{script::ScriptSettings{}};
    session.compile("val = val");
    for (auto _ : state)
        benchmark::DoNotOptimize(session.compile("val = val"));
}
BENCHMARK(BM_ScriptRoundTrip);

/// A one-line script on one value, as a label's data field runs it; at most twice the
/// bare round trip.
void BM_ScriptOneLine(benchmark::State& state)
{
    script::ScriptSession session{script::ScriptSettings{}};
    session.run("val = val.upper()", base::Json("x"), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(session.run("val = val.upper()", base::Json("abc"), nullptr));
}
BENCHMARK(BM_ScriptOneLine);

/// The start of a confined interpreter process, paid once per value source with scripts.
void BM_ScriptProcessStart(benchmark::State& state)
{
    for (auto _ : state) {
        script::ScriptSession session{script::ScriptSettings{}};
        benchmark::DoNotOptimize(session.compile("val = 1"));
    }
}
BENCHMARK(BM_ScriptProcessStart)->Unit(benchmark::kMillisecond);

/// One data field evaluated for a label of a production: a one-line data script, or none.
/// The counter "processes" says how many interpreter processes the production started.
void dataField(benchmark::State& state, const char* script)
{
    static font::FontCatalogue catalogue(std::vector<std::string>{});
    static const form::FormClass command("Command", {},
                                         {form::declare<form::DataField>("data", "Data")});
    form::Form field(command);
    field.set("data", base::Json(base::JsonObject{
                          {"type", "dynamic"}, {"xPath", "sku"}, {"dataScript", script}}));
    auto canvas = label::Label::make<label::Label>(catalogue);
    data::ReadCsvJob reader;
    reader.setLabelPath("");
    label::ReaderSource source(reader, script::ScriptSettings{});
    canvas->setParms(&source);
    reader.setCreateLabel([&](data::JobParser&) {
        for (auto _ : state)
            benchmark::DoNotOptimize(field.data("data")->evaluate(canvas.get()));
    });
    reader.parse("sku\nabc\n");
    state.counters["processes"] = source.scripts().started() ? 1 : 0;
}

void BM_DataFieldOneLineScript(benchmark::State& state)
{
    dataField(state, "val = val.upper()");
}
BENCHMARK(BM_DataFieldOneLineScript);

void BM_DataFieldWithoutScript(benchmark::State& state)
{
    dataField(state, "");
}
BENCHMARK(BM_DataFieldWithoutScript);

} // namespace
