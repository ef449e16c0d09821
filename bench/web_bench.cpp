// The costs of the request path that grow with outside input: a large multipart upload, the
// route table walk, a long path through the router, and a design's preview queued behind many
// that wait.
#include "base/crypto.h"
#include "base/registry.h"
#include "web/application.h"
#include "web/request.h"
#include "web/router.h"
#include "web/task_queue.h"

#include <benchmark/benchmark.h>

using namespace dravo;

static void MultipartUpload(benchmark::State& state)
{
    const std::string boundary = "----dravo-bench";
    const std::string data = base::randomBytes(static_cast<std::size_t>(state.range(0)) << 20);
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"data\"; "
                             "filename=\"labels.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" +
                             data + "\r\n--" + boundary + "--\r\n";
    for (auto _ : state) {
        net::HttpRequest raw;
        raw.method = "POST";
        raw.target = "/upload";
        raw.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
        raw.body = body;
        web::Request request(std::move(raw));
        benchmark::DoNotOptimize(request.files().front().data.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(MultipartUpload)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

static void RouteToTheLastRow(benchmark::State& state)
{
    web::RouteList rows;
    for (int i = 0; i < 180; ++i)
        rows.push_back({"/row" + std::to_string(i) + "/(.*)", "x.Handler"});
    rows.push_back({"/(.*).md", "base.MdHandler"});
    web::Router router(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(router.match("/help/intro.md"));
}
BENCHMARK(RouteToTheLastRow);

static void LongPath(benchmark::State& state)
{
    web::Router router(web::RouteList{{"/blob/(.*)/(.*)", "base.Blob2Handler"}});
    const std::string path =
        "/blob/" + std::string(static_cast<std::size_t>(state.range(0)), 'k') + "/label.pdf";
    for (auto _ : state)
        benchmark::DoNotOptimize(router.match(path));
}
BENCHMARK(LongPath)->Arg(7000)->Arg(1 << 20);

// Visitors of many addresses, each address with its thousand previews waiting (the queue not
// started, so that none is drawn): the cost of storing one more design's preview.
static void QueuePreviewBehindWaiting(benchmark::State& state)
{
    base::Registry registry;
    web::Services services;
    web::Application app({}, registry, services);
    web::TaskQueue queue(app, "bench");
    const int waiting = static_cast<int>(state.range(0));
    for (int n = 0; n < waiting; ++n)
        queue.addOnce("/preview2", {{"designId", "design-" + std::to_string(n)}},
                      "T" + std::to_string(n), "visitors at 127.0." + std::to_string(n / 1000),
                      1000);
    int next = 0;
    for (auto _ : state)
        queue.addOnce("/preview2", {{"designId", "late-" + std::to_string(next++)}}, "ann");
}
BENCHMARK(QueuePreviewBehindWaiting)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
