/*
 * Drives an HTTP server over loopback sockets and checks responses that stay open and are written
 * piece by piece. The request handler opens a stream and hands it to the test through a promise;
 * the test or a writer thread then writes to it while the server carries the bytes to the client.
 * The cases end a stream in different ways: by its own close, by the client leaving, by a server
 * stop or a signal, and by a full backlog. The checks then look for refused writes, a close
 * callback that has run, or a connection closed by the peer.
 */
#include "support/eventually.h"
#include "test_server.h"

#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

/// Opens a stream and hands it to a thread of its own, as a publisher would.
struct Publisher {
    // A promise can be set once, so one Publisher serves a single request; a second would make
    // set_value throw std::future_error.
    std::promise<std::shared_ptr<net::ResponseStream>> opened;
    std::promise<void> closed;
    std::atomic<bool> closeOnLoop{false};
    net::EventLoop* loop = nullptr;

    void operator()(const std::shared_ptr<net::Exchange>& exchange)
    {
        net::HttpHeaders headers;
        headers.add("Content-Type", "text/event-stream");
        auto stream = exchange->openStream(200, std::move(headers));
        // Registered before the stream is handed out, so that a test thread that closes it at once
        // cannot miss the callback. The flag is set before the promise, which makes it visible to
        // whoever has waited on the future.
        stream->onClose([this] {
            closeOnLoop = true;
            closed.set_value();
        });
        opened.set_value(stream);
    }
};

} // namespace

TEST(HttpStream, IsWrittenChunkedFromAnotherThreadAndEndsTheConnection)
{
    Publisher publisher;
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { publisher(e); });
    // Runs on a thread of its own because curl ends only when the stream does, and that is up to
    // the code below.
    std::future<std::string> body = std::async(std::launch::async, [&] {
        return dravo::testing::runCommand("curl -sS --max-time 10 -N " +
                                          server.url("/sse/channel"));
    });
    auto stream = publisher.opened.get_future().get();
    std::thread writer([stream] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(stream->write("data: " + std::to_string(i) + "\n\n"));
            std::this_thread::sleep_for(20ms);
        }
        // In chunked coding a chunk of size zero ends the body, so an empty write is an edge case:
        // it has to report success and add nothing to the text compared below.
        EXPECT_TRUE(stream->write(""));
        stream->close();
        EXPECT_FALSE(stream->isOpen());
        EXPECT_FALSE(stream->write("too late"));
    });
    writer.join();
    // curl undoes the chunk framing, so the three writes come back as one run of text with no
    // sizes in between.
    EXPECT_EQ(body.get(), "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    EXPECT_EQ(publisher.closed.get_future().wait_for(dravo::testing::patience),
              std::future_status::ready);
}

TEST(HttpStream, NoticesTheClientGoingAway)
{
    Publisher publisher;
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { publisher(e); });
    auto client = std::make_unique<RawClient>(server.port());
    client->send("GET /longpoll/x HTTP/1.1\r\nHost: x\r\n\r\n");
    auto stream = publisher.opened.get_future().get();
    const auto head = client->readUntil("\r\n\r\n");
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_TRUE(stream->write("first"));
    // Read raw, the chunk shows its framing: 5 is the length of "first" in hexadecimal.
    EXPECT_EQ(client->readUntil("first\r\n"), "5\r\nfirst\r\n");

    // The writer keeps writing from its thread while the client leaves.
    std::atomic<bool> refused{false};
    std::thread writer([&] {
        // The deadline bounds the loop: should no write be refused, the thread still ends, and the
        // test fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + dravo::testing::patience;
        while (std::chrono::steady_clock::now() < until) {
            if (!stream->write("more")) {
                refused = true;
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    // With a pause of 5 ms between writes, this leaves time for a few to go through before the
    // client is destroyed.
    std::this_thread::sleep_for(30ms);
    client.reset();
    EXPECT_EQ(publisher.closed.get_future().wait_for(dravo::testing::patience),
              std::future_status::ready);
    writer.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(publisher.closeOnLoop);
    EXPECT_EQ(server.server().connectionCount(), 0u);
}

TEST(HttpStream, ServerStopClosesOpenStreams)
{
    Publisher publisher;
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { publisher(e); });
    RawClient client(server.port());
    client.send("GET /sse/x HTTP/1.1\r\n\r\n");
    auto stream = publisher.opened.get_future().get();
    client.readUntil("\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    server.shutdown();
    // An open stream has no time-out of its own: a stop that waited for it would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, dravo::testing::patience);
    // A wait of zero only looks: the callback must have run by the time shutdown returned.
    EXPECT_EQ(publisher.closed.get_future().wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(stream->write("after stop"));
    EXPECT_TRUE(client.closedByPeer());
}

TEST(HttpStream, OldClientsGetTheRawBytesUntilClose)
{
    Publisher publisher;
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { publisher(e); });
    RawClient client(server.port());
    // HTTP/1.0 has no chunked coding, so the end of the connection marks the end of the body.
    client.send("GET /sse/x HTTP/1.0\r\n\r\n");
    auto stream = publisher.opened.get_future().get();
    stream->write("one,");
    stream->write("two");
    stream->close();
    const auto all = client.readAll();
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "one,two");
    EXPECT_EQ(all.find("chunked"), std::string::npos);
}

TEST(HttpStream, TerminationSignalEndsTheServerWithStreamsOpen)
{
    // The process's way out: the stop handler closes the server and ends the loop.
    net::EventLoop loop;
    net::ThreadPool pool(2);
    std::shared_ptr<net::ResponseStream> stream;
    net::HttpServer server(loop, [&](std::shared_ptr<net::Exchange> exchange) {
        // The stream is opened on a pool thread, so the exchange is captured by value to keep it
        // alive after the handler returns.
        pool.post([&, exchange] { stream = exchange->openStream(200, {}); });
    });
    const auto port = server.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
    loop.onStopSignal([&](int) {
        server.stop();
        loop.stop();
    });
    std::chrono::steady_clock::time_point signalled;
    RawClient client(port);
    std::thread raiser([&] {
        client.send("GET /sse/all HTTP/1.1\r\n\r\n");
        // The head can arrive only after openStream was called, so the signal finds a stream open.
        client.readUntil("\r\n\r\n");
        signalled = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
    });
    loop.run();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, dravo::testing::patience);
    raiser.join();
    // The pool's task assigns the stream, so the pool is stopped before the variable is read.
    pool.stop();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_TRUE(client.closedByPeer());
    std::signal(SIGTERM, SIG_DFL);
}

TEST(HttpStream, AClientThatStopsReadingIsClosedOnceItsBacklogIsFull)
{
    Publisher publisher;
    net::HttpServerOptions options;
    // A frame is 6 + 4096 + 2 = 4104 bytes, so these 262144 bytes hold about 63 of them. The 20000
    // tries below come to some 82 MB, and the client reads none of it.
    options.maxStreamBacklog = 256 << 10;
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { publisher(e); }, options);
    RawClient client(server.port());
    client.send("GET /sse/x HTTP/1.1\r\nHost: x\r\n\r\n");
    auto stream = publisher.opened.get_future().get();
    // Far beyond what the sockets buffer: the rest waits in the connection's queue until the
    // backlog limit, and the stream then ends as a failed write.
    const std::string frame = "data: " + std::string(4096, 'x') + "\n\n";
    bool refused = false;
    for (int i = 0; i < 20000 && !refused; ++i) {
        refused = !stream->write(frame);
        // 64 frames are roughly one backlog's worth; the pause gives the server time to pass bytes
        // on to the socket.
        if (i % 64 == 63)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(publisher.closed.get_future().wait_for(dravo::testing::patience),
              std::future_status::ready);
}
