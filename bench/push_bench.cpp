// Event streams under load: with 1,000 streams open on one topic, one of them never reading,
// how long a message takes to reach all the others, and what a page request costs beside them
// compared with the same request on an idle server. The page should take at most twice its
// idle time; compare PageRequest/0 with PageRequest/1000.
#include "base/config.h"
#include "base/json.h"
#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/test_server.h"
#include "net/thread_pool.h"
#include "push/pub_sub.h"
#include "push/sse_resource.h"

#include <benchmark/benchmark.h>
#include <future>
#include <poll.h>
#include <sys/resource.h>

using namespace dravo;

namespace {

constexpr int streamCount = 1000;

base::Config benchConfig()
{
    return base::Config(base::parseJson(R"({"pubsub": {"relay": "", "sse": {"ringSize": 100,
        "retry": 2000, "lifeTime": 300, "timeout": 3600, "dummySend": 15}}})"));
}

/// Lets this process hold the streams, their server sides and a few more descriptors.
void raiseOpenFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = 4 * streamCount + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// The event streams on the loop and a page handler on a pool, as the root serves them.
class Site {
public:
    Site()
        : config_(benchConfig()), sse_(std::make_shared<push::SseResource>(config_, loop_)),
          pubSub_(config_), pool_(4, "bench-web"),
          server_(loop_, [this](std::shared_ptr<net::Exchange> e) { route(std::move(e)); })
    {
        pubSub_.addServer(sse_);
        pubSub_.setLoop(loop_);
        port_ = server_.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
        thread_ = std::thread([this] { loop_.run(); });
    }

    ~Site()
    {
        dravo::testing::stopOnLoop(loop_, server_, thread_);
        pool_.stop();
    }

    std::uint16_t port() const { return port_; }
    push::PubSub& pubSub() { return pubSub_; }

private:
    void route(std::shared_ptr<net::Exchange> exchange)
    {
        const std::string& target = exchange->request().target;
        if (target.starts_with("/sse/"))
            return sse_->serve(std::move(exchange), std::string_view(target).substr(4));
        pool_.post([exchange] {
            net::HttpResponse page;
            page.headers.add("Content-Type", "text/html; charset=utf-8");
            page.body = "<!doctype html><title>Jobs</title>" + std::string(8 << 10, 'x');
            exchange->respond(std::move(page));
        });
    }

    net::EventLoop loop_;
    base::Config config_;
    std::shared_ptr<push::SseResource> sse_;
    push::PubSub pubSub_;
    net::ThreadPool pool_;
    net::HttpServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

/// `count` open streams on topic "bench"; the first never reads after its request.
struct Streams {
    std::vector<std::unique_ptr<dravo::testing::RawClient>> clients;
    std::vector<std::size_t> frames;

    Streams(std::uint16_t port, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<dravo::testing::RawClient>(port);
            client->send("GET /sse/bench HTTP/1.1\r\nHost: x\r\n\r\n");
            clients.push_back(std::move(client));
        }
        for (std::size_t i = 1; i < clients.size(); ++i)
            clients[i]->readUntil("\r\n\r\n");
        frames.assign(clients.size(), 0);
    }

    /// Reads every stream but the stalled one until each has `total` frames.
    bool waitForFrames(std::size_t total)
    {
        std::vector<pollfd> fds;
        for (std::size_t i = 1; i < clients.size(); ++i)
            fds.push_back({clients[i]->fd(), POLLIN, 0});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::size_t behind = 0;
            for (std::size_t i = 1; i < clients.size(); ++i) {
                while (frames[i] < total && clients[i]->hasBuffered("\n\n")) {
                    clients[i]->readUntil("\n\n");
                    ++frames[i];
                }
                behind += frames[i] < total;
            }
            if (behind == 0)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ::poll(fds.data(), fds.size(), 100);
            for (std::size_t k = 0; k < fds.size(); ++k)
                if (fds[k].revents & POLLIN)
                    clients[k + 1]->fillOnce();
        }
    }
};

double pageRequestSeconds(std::uint16_t port, int requests)
{
    dravo::testing::RawClient client(port);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        client.send("GET /jobs HTTP/1.1\r\nHost: x\r\n\r\n");
        if (client.readResponse().status != 200)
            return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           requests;
}

/// A page request round trip, on an idle server (0) and beside the open streams (1000), one of
/// which stopped reading after a backlog of large messages.
void PageRequest(benchmark::State& state)
{
    raiseOpenFileLimit();
    Site site;
    std::unique_ptr<Streams> streams;
    if (state.range(0) > 0) {
        streams = std::make_unique<Streams>(site.port(), static_cast<int>(state.range(0)));
        const base::Json big(std::string(64 << 10, 'm'));
        for (int i = 0; i < 64; ++i)
            site.pubSub().publish("bench", big);
        if (!streams->waitForFrames(64))
            state.SkipWithError("a stream missed a message");
    }
    for (auto _ : state) {
        const double seconds = pageRequestSeconds(site.port(), 1);
        if (seconds < 0)
            state.SkipWithError("the page request failed");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(PageRequest)->Arg(0)->Arg(streamCount)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// One message, published through the front, until all streams but the stalled one have it.
void FanOut(benchmark::State& state)
{
    raiseOpenFileLimit();
    Site site;
    Streams streams(site.port(), streamCount);
    const base::Json message = base::parseJson(R"({"op": "JobUpdate", "status": "Printed"})");
    std::size_t sent = 0;
    for (auto _ : state) {
        site.pubSub().publish("bench", message);
        if (!streams.waitForFrames(++sent)) {
            state.SkipWithError("a stream missed a message");
            break;
        }
    }
    state.counters["streams"] = streamCount;
}
BENCHMARK(FanOut)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
