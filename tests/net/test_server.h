#pragma once

#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/thread_pool.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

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

/// A blocking client socket on 127.0.0.1, for requests that a real client would not send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void send(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    /// Reads until `marker` has arrived; returns everything read up to and including it.
    /// Returns what came when the peer closes or the time-out passes first.
    std::string readUntil(std::string_view marker)
    {
        for (;;) {
            if (const auto at = buffer_.find(marker); at != std::string::npos) {
                std::string out = buffer_.substr(0, at + marker.size());
                buffer_.erase(0, at + marker.size());
                return out;
            }
            if (!fill())
                return std::exchange(buffer_, {});
        }
    }

    std::string read(std::size_t size)
    {
        while (buffer_.size() < size && fill()) {
        }
        std::string out = buffer_.substr(0, size);
        buffer_.erase(0, out.size());
        return out;
    }

    /// Everything until the peer closes (or the time-out).
    std::string readAll()
    {
        while (fill()) {
        }
        return std::exchange(buffer_, {});
    }

    /// True once the peer has closed the connection (read returns 0 or reset).
    bool closedByPeer()
    {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        if (n > 0)
            buffer_ += c;
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    int fd() const { return fd_; }
    /// True when what was read already holds `marker`.
    bool hasBuffered(std::string_view marker) const
    {
        return buffer_.find(marker) != std::string::npos;
    }
    /// One read of what has arrived; false when the peer closed.
    bool fillOnce() { return fill(); }

    struct Response {
        int status = 0;
        std::string head;
        std::string body;
    };

    /// One response with a Content-Length body (none for HEAD when `head` is set).
    Response readResponse(bool head = false)
    {
        Response response;
        response.head = readUntil("\r\n\r\n");
        if (response.head.size() < 12)
            return response;
        response.status = std::stoi(response.head.substr(9, 3));
        const auto at = lower(response.head).find("content-length: ");
        if (!head && at != std::string::npos)
            response.body = read(std::stoul(response.head.substr(at + 16)));
        return response;
    }

    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

private:
    bool fill()
    {
        std::array<char, 65536> chunk;
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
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
