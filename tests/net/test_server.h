#pragma once

#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/thread_pool.h"
#include "support/loopback.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace dravo::testing {

/// Stops `server` on the loop's own thread and waits for that, then ends the loop and joins
/// `thread`, which runs it.
template <class Server>
void stopOnLoop(net::EventLoop& loop, Server& server, std::thread& thread)
{
    std::promise<void> stopped;
    loop.post([&] {
        server.stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    loop.stop();
    thread.join();
}

/// A server on 127.0.0.1 with a kernel-chosen port, its loop on a thread of its own and its
/// handlers on a pool, as the application runs them.
class TestServer {
public:
    using Handler = std::function<void(const std::shared_ptr<net::Exchange>&)>;

    explicit TestServer(Handler handler, net::HttpServerOptions options = {},
                        std::size_t poolThreads = 4,
                        std::string description = "tcp:0:interface=127.0.0.1")
        : pool_(poolThreads, "test-web"),
          server_(
              loop_,
              [this, handler = std::move(handler)](std::shared_ptr<net::Exchange> exchange) {
                  pool_.post([handler, exchange = std::move(exchange)] { handler(exchange); });
              },
              options)
    {
        port_ = server_.listen(net::Endpoint::parse(description));
        thread_ = std::thread([this] { loop_.run(); });
    }

    ~TestServer() { shutdown(); }

    /// Stops the server on its loop, then the loop and the pool.
    void shutdown()
    {
        if (!thread_.joinable())
            return;
        stopOnLoop(loop_, server_, thread_);
        pool_.stop();
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    net::EventLoop& loop() { return loop_; }
    net::HttpServer& server() { return server_; }

private:
    net::EventLoop loop_;
    net::ThreadPool pool_;
    net::HttpServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

/// Runs a shell command; returns its standard output. `status` receives the exit status.
inline std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::array<char, 4096> chunk;
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

/// A handler that answers with a plain text body.
inline void respondText(const std::shared_ptr<net::Exchange>& exchange, std::string body,
                        int status = 200)
{
    net::HttpResponse response;
    response.status = status;
    response.headers.add("Content-Type", "text/plain");
    response.body = std::move(body);
    exchange->respond(std::move(response));
}

} // namespace dravo::testing
