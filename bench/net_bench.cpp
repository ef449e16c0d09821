// Requests a second through the HTTP server: one keep-alive connection, handlers on a pool,
// as the application serves them.
#include "net/test_server.h"

#include <benchmark/benchmark.h>

using namespace dravo;

namespace {

// Each iteration sends one prepared request and waits for its reply before the next, so requests
// never overlap and the rates reflect round trips. The handler answers with 64 bytes more than it
// received, so the payload crosses the connection both ways. The request is built once, outside
// the timed loop.
void answer(const std::shared_ptr<net::Exchange>& exchange)
{
    net::HttpResponse response;
    response.headers.add("Content-Type", "application/json");
    response.body = std::string(exchange->request().body.size() + 64, 'x');
    exchange->respond(std::move(response));
}

void keepAliveRequests(benchmark::State& state)
{
    dravo::testing::TestServer server(answer);
    dravo::testing::RawClient client(server.port());
    const std::string body(static_cast<std::size_t>(state.range(0)), 'b');
    // The length must match the body exactly: on a kept connection, surplus or missing bytes would
    // run into the next request.
    const std::string request = "POST /service?runId=r HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        client.send(request);
        const auto response = client.readResponse();
        if (response.status != 200)
            state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
    // Counts request bodies alone, not the replies.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(keepAliveRequests)->Arg(0)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
