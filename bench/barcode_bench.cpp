// A label job encodes one symbol per barcode field and label; these are the costs per symbol,
// the DataBar tables already built.
#include "barcode/application_id.h"
#include "barcode/ean.h"
#include "barcode/rss14.h"
#include "barcode/rss14_expanded.h"

#include <benchmark/benchmark.h>

using namespace dravo::barcode;

static void Ean13Text(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Ean13("400638133393"));
}
BENCHMARK(Ean13Text);

static void ElementString(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeApplication("(01)04006381333931(10)ABC123(17)250101"));
}
BENCHMARK(ElementString);

static void DataBarOmnidirectional(benchmark::State& state)
{
    Rss14 warm;
    for (auto _ : state) {
        Rss14 encoder;
        benchmark::DoNotOptimize(encoder.encodeSymbol("01234567890128"));
    }
}
BENCHMARK(DataBarOmnidirectional);

static void DataBarExpanded(benchmark::State& state)
{
    Rss14 warm;
    for (auto _ : state) {
        Rss14Expanded encoder;
        benchmark::DoNotOptimize(encoder.encodeSymbol("(01)95012345678903(10)ABC123(21)xyz"));
    }
}
BENCHMARK(DataBarExpanded);
