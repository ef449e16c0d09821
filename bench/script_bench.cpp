// Run from the source tree, where the interpreter side of the sandbox is found.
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

} // namespace
