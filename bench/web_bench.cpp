// The costs of the request path that grow with outside input: a large multipart upload, the
// route table walk and a long path through the router.
#include "base/crypto.h"
#include "base/registry.h"
#include "web/application.h"
#include "web/request.h"
#include "web/router.h"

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

BENCHMARK_MAIN();
