#include "base/error.h"
#include "net/event_loop.h"
#include "net/test_server.h"
#include "net/websocket.h"
#include "support/eventually.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace dravo;
using namespace std::chrono_literals;

namespace {

/// What one side of a connection saw, for the test thread to wait on.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> messages;
    std::string protocol;
    bool opened = false;
    std::optional<std::tuple<bool, int, std::string>> closed;
    std::optional<std::string> failed;

    template <class F>
    void update(F&& f)
    {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }

    template <class P>
    bool waitFor(P&& predicate, std::chrono::milliseconds timeout = dravo::testing::patience)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }
};

/// Echoes every message with its kind and records what happens.
class EchoPeer : public net::WebSocketPeer {
public:
    EchoPeer(std::shared_ptr<Record> record, std::string choose, bool echo)
        : record_(std::move(record)), choose_(std::move(choose)), echo_(echo)
    {
    }

    std::string onConnect(const net::WebSocketRequest&) override { return choose_; }
    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override
    {
        socket_ = socket;
        record_->update([&] {
            record_->opened = true;
            record_->protocol = socket->protocol();
        });
    }
    void onMessage(std::string payload, bool binary) override
    {
        if (echo_)
            socket_->send(payload, binary);
        record_->update([&] { record_->messages.emplace_back(payload, binary); });
    }
    void onClose(bool clean, int code, const std::string& reason) override
    {
        record_->update([&] { record_->closed = std::make_tuple(clean, code, reason); });
    }
    void onConnectFailed(const std::string& reason) override
    {
        record_->update([&] { record_->failed = reason; });
    }

    /// True once `onOpen` has run; `socket_` may be read from any thread after that.
    bool opened()
    {
        std::lock_guard lock(record_->mutex);
        return record_->opened;
    }

    std::shared_ptr<net::WebSocket> socket_;

private:
    std::shared_ptr<Record> record_;
    std::string choose_;
    bool echo_;
};

/// A server on a loop thread of its own; each connection's peer is kept for the test.
class Site {
public:
    explicit Site(std::string choose = "", net::WebSocketOptions options = {})
        : server_(
              loop_,
              [this, choose] {
                  auto peer = std::make_shared<EchoPeer>(std::make_shared<Record>(), choose, true);
                  std::lock_guard lock(mutex_);
                  peers_.push_back(peer);
                  return peer;
              },
              options)
    {
        port_ = server_.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
        thread_ = std::thread([this] { loop_.run(); });
    }

    ~Site() { dravo::testing::stopOnLoop(loop_, server_, thread_); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/push"; }
    std::uint16_t port() const { return port_; }
    net::EventLoop& loop() { return loop_; }

    /// Waits until `count` server-side connections are open and hands out their peers.
    bool waitForPeers(std::size_t count, std::vector<std::shared_ptr<EchoPeer>>& out)
    {
        const auto end = std::chrono::steady_clock::now() + dravo::testing::patience;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex_);
                out.clear();
                for (auto& peer : peers_)
                    if (peer->opened())
                        out.push_back(peer);
                if (out.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    net::WebSocketServer& server() { return server_; }

    /// Connects a client that records what it gets.
    std::pair<std::shared_ptr<net::WebSocket>, std::shared_ptr<Record>>
    connect(std::vector<std::string> protocols = {})
    {
        auto record = std::make_shared<Record>();
        net::WebSocketClientOptions options;
        options.protocols = std::move(protocols);
        auto socket = net::connectWebSocket(loop_, url(),
                                            std::make_shared<EchoPeer>(record, "", false), options);
        return {socket, record};
    }

private:
    net::EventLoop loop_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<EchoPeer>> peers_;
    net::WebSocketServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

/// A client that completes the opening handshake and then reads nothing.
std::unique_ptr<dravo::testing::RawClient> stalledClient(std::uint16_t port)
{
    auto client = std::make_unique<dravo::testing::RawClient>(
        port, dravo::testing::RawClient::Options{.receiveBuffer = 4096});
    client->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return client;
}

} // namespace

TEST(WebSocket, CarriesTextAndBinaryMessagesBothWaysAndSettlesTheSubProtocol)
{
    struct Case {
        std::string chosen;
        std::vector<std::string> offered;
        std::string settled;
    };
    for (const Case& c :
         {Case{"wamp", {"x", "wamp"}, "wamp"}, Case{"wamp", {"x"}, ""}, Case{"", {"x"}, ""}}) {
        Site site(c.chosen);
        auto [socket, record] = site.connect(c.offered);
        EXPECT_TRUE(socket->send("before open: queued"));
        ASSERT_TRUE(record->waitFor([&] { return record->opened; }));
        EXPECT_EQ(record->protocol, c.settled);
        socket->send(std::string("\x00\xff", 2), true);
        socket->send("Grüße");
        ASSERT_TRUE(record->waitFor([&] { return record->messages.size() == 3; }));
        EXPECT_EQ(record->messages[0], std::make_pair(std::string("before open: queued"), false));
        EXPECT_EQ(record->messages[1], std::make_pair(std::string("\x00\xff", 2), true));
        EXPECT_EQ(record->messages[2], std::make_pair(std::string("Grüße"), false));
        socket->close(4000, "bye");
        ASSERT_TRUE(record->waitFor([&] { return record->closed.has_value(); }));
        EXPECT_EQ(*record->closed, std::make_tuple(true, 4000, std::string("bye")));
        EXPECT_FALSE(socket->send("after close"));
    }
}

TEST(WebSocket, OneStalledPeerNeitherStallsNorHoldsTheOthers)
{
    net::WebSocketOptions options;
    options.maxQueuedBytes = 256 << 10;
    Site site("", options);
    const auto stalled = stalledClient(site.port());
    auto [client, reader] = site.connect();
    ASSERT_TRUE(reader->waitFor([&] { return reader->opened; }));
    std::vector<std::shared_ptr<EchoPeer>> peers;
    ASSERT_TRUE(site.waitForPeers(2, peers));

    // Far more than the stalled peer's socket and queue take: its queue fills and it is
    // dropped, while the reading peer gets every message in order.
    const std::string block(1024, 'x');
    constexpr int count = 8000;
    std::vector<bool> sent(2, true);
    for (int i = 0; i < count; ++i) {
        for (std::size_t p = 0; p < peers.size(); ++p)
            sent[p] = peers[p]->socket_->send(std::to_string(i) + block) && sent[p];
        // Paced by the reader, whose queue so stays short while the other one's grows.
        if (i % 100 == 99) {
            ASSERT_TRUE(reader->waitFor([&] { return reader->messages.size() > std::size_t(i); }));
        }
    }
    ASSERT_TRUE(reader->waitFor([&] { return reader->messages.size() == count; }));
    EXPECT_EQ(reader->messages.back().first, std::to_string(count - 1) + block);
    EXPECT_NE(sent[0], sent[1]); // exactly one of them was refused
    const auto& stalledPeer = sent[0] ? peers[1] : peers[0];
    EXPECT_FALSE(stalledPeer->socket_->isOpen());
    EXPECT_EQ(site.server().connectionCount(), 1u);
    stalled->close();
    client->close();
    ASSERT_TRUE(reader->waitFor([&] { return reader->closed.has_value(); }));
}

TEST(WebSocket, ReportsAConnectionThatCannotBeMadeAndRefusesPlainRequests)
{
    Site site;
    auto record = std::make_shared<Record>();
    auto socket = net::connectWebSocket(site.loop(), "ws://127.0.0.1:1/",
                                        std::make_shared<EchoPeer>(record, "", false));
    ASSERT_TRUE(record->waitFor([&] { return record->failed.has_value(); }));
    EXPECT_NE(record->failed->find("127.0.0.1"), std::string::npos);
    EXPECT_FALSE(record->opened);

    // A plain HTTP request is told what the address takes.
    dravo::testing::RawClient plain(site.port());
    plain.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = plain.readAll();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 426 ")) << answer;

    EXPECT_THROW(net::connectWebSocket(site.loop(), "http://127.0.0.1/", nullptr),
                 base::ValueError);
    EXPECT_THROW(net::connectWebSocket(site.loop(), "ws://127.0.0.1:99999/", nullptr),
                 base::ValueError);
}

TEST(WebSocket, PingsASilentPeerAndDropsOneThatNeverAnswers)
{
    net::WebSocketOptions options;
    options.idleTimeout = 100ms;
    Site site("", options);
    auto [client, record] = site.connect();
    ASSERT_TRUE(record->waitFor([&] { return record->opened; }));
    const auto mute = stalledClient(site.port());
    std::vector<std::shared_ptr<EchoPeer>> peers;
    ASSERT_TRUE(site.waitForPeers(2, peers));

    // The client answers the pings by itself and stays, over several idle times; the raw
    // socket never does and goes.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(client->isOpen());
    EXPECT_FALSE(record->closed.has_value());
    EXPECT_TRUE(dravo::testing::eventually([&] { return site.server().connectionCount() == 1; }));
    EXPECT_TRUE(client->isOpen());
    mute->close();
    client->close();
    ASSERT_TRUE(record->waitFor([&] { return record->closed.has_value(); }));
}
