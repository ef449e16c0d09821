#include "base/json.h"
#include "base/log.h"
#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/websocket.h"
#include "push/wamp_server.h"
#include "support/eventually.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBase = "http://test.local/pubsub#";

class NoBackend : public push::WampBackend {
public:
    void registerPrinters(const base::Json&) override {}
    void updateStatus(const std::string&) override {}
};

/// A WAMP client that authenticates under "k" with WAMP-CRA, subscribes to base + "t" and then
/// tells the test; it records every EVENT it gets.
class CraClient : public net::WebSocketPeer {
public:
    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override { socket_ = socket; }

    void onMessage(std::string payload, bool) override
    {
        const base::Json message = base::parseJson(payload);
        const std::int64_t type = message[0].asInt();
        if (type == 0) {
            call("authreq", "http://api.wamp.ws/procedure#authreq", base::Json("k"));
        } else if (type == 3 && message[1].text() == "authreq") {
            call("auth", "http://api.wamp.ws/procedure#auth",
                 base::Json(push::wampCraSignature("s", message[2].text())));
        } else if (type == 3 && message[1].text() == "auth") {
            socket_->send(base::toJson(base::JsonArray{5, std::string(kBase) + "t"}));
            // Answered only after the subscription before it has been handled.
            call("done", std::string(kBase) + "nothing", base::Json());
        } else if (type == 4 && message[1].text() == "done") {
            ready_.set_value();
        }
    }

    std::future<void> ready() { return ready_.get_future(); }

private:
    void call(const std::string& id, const std::string& uri, base::Json argument)
    {
        socket_->send(base::toJson(base::JsonArray{2, id, uri, std::move(argument)}));
    }

    std::shared_ptr<net::WebSocket> socket_;
    std::promise<void> ready_;
};

/// A WAMP server behind a loopback listener whose write queues hold only `maxQueued` bytes.
class WampSite {
public:
    explicit WampSite(std::size_t maxQueued)
        : factory_(push::WampSettings{kBase, {{"k", "s"}}}, backend_,
                   [](std::function<void()> work) { work(); }),
          server_(
              loop_, [this] { return factory_.makeSession(); }, options(maxQueued))
    {
        port_ = server_.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
        thread_ = std::thread([this] { loop_.run(); });
    }

    net::EventLoop& loop() { return loop_; }
    push::PubSubWampFactory& factory() { return factory_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

    template <class F>
    auto onLoop(F work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        loop_.post([&task] { task(); });
        return result.get();
    }

    ~WampSite()
    {
        onLoop([&] {
            server_.stop();
            return 0;
        });
        loop_.stop();
        thread_.join();
    }

private:
    static net::WebSocketOptions options(std::size_t maxQueued)
    {
        net::WebSocketOptions o;
        o.maxQueuedBytes = maxQueued;
        return o;
    }

    net::EventLoop loop_;
    NoBackend backend_;
    push::PubSubWampFactory factory_;
    net::WebSocketServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace

TEST(PushWamp, DropsASessionWhoseQueueOverflowsAndGoesOn)
{
    WampSite site(64 * 1024);
    // A peer that does not read what it is sent fails its own session: no error of the server's.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    auto client = std::make_shared<CraClient>();
    auto ready = client->ready();
    net::WebSocketClientOptions options;
    options.protocols = {push::kWampProtocol};
    auto socket = net::connectWebSocket(site.loop(), site.url(), client, options);
    ASSERT_EQ(ready.wait_for(dravo::testing::patience), std::future_status::ready);
    ASSERT_EQ(site.onLoop([&] { return site.factory().sessionCount(); }), 1u);

    // An event larger than the session's queue fails that session while it is being sent.
    site.onLoop([&] {
        site.factory().dispatch(std::string(kBase) + "t", base::Json(std::string(100'000, 'x')));
        return 0;
    });
    EXPECT_EQ(site.onLoop([&] { return site.factory().sessionCount(); }), 0u);
    site.onLoop([&] {
        site.factory().dispatch(std::string(kBase) + "t", base::Json("after"));
        return 0;
    });
    socket->close();
    for (const base::LogRecord& record : memory->records())
        EXPECT_LT(record.level, base::LogLevel::Error) << memory->text();
}

/// A client that declares prefixes without signing in, or sends messages that are none, and
/// records how its connection ended.
class PrefixClient : public net::WebSocketPeer {
public:
    explicit PrefixClient(int count, std::size_t uriBytes, std::vector<std::string> junk = {})
        : count_(count), uriBytes_(uriBytes), junk_(std::move(junk))
    {
    }

    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override
    {
        for (const std::string& message : junk_)
            socket->send(message);
        for (int i = 0; i < count_; ++i)
            socket->send(base::toJson(base::JsonArray{
                1, "p" + std::to_string(i), std::string(kBase) + std::string(uriBytes_, 'u')}));
        // Answered once every prefix before it has been handled.
        socket->send(base::toJson(base::JsonArray{2, "done", std::string(kBase) + "x"}));
    }

    void onMessage(std::string payload, bool) override
    {
        if (base::parseJson(payload)[0].asInt() == 4)
            answered_.set_value();
    }

    void onClose(bool, int code, const std::string&) override { closed_.set_value(code); }

    std::future<void> answered() { return answered_.get_future(); }
    std::future<int> closed() { return closed_.get_future(); }

private:
    int count_;
    std::size_t uriBytes_;
    std::vector<std::string> junk_;
    std::promise<void> answered_;
    std::promise<int> closed_;
};

TEST(PushWamp, APeerThatDeclaresPrefixesWithoutEndIsClosed)
{
    // Before signing in, a peer may declare a client's few prefixes; one that goes on declaring
    // new ones (in number or in bytes) is closed, and the server serves the next.
    struct Case {
        int count;
        std::size_t uriBytes;
        bool kept;
    } cases[] = {{256, 100, true}, {257, 10, false}, {100, 1000, false}};
    WampSite site(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.uriBytes));
        auto client = std::make_shared<PrefixClient>(c.count, c.uriBytes);
        auto answered = client->answered();
        auto closed = client->closed();
        net::WebSocketClientOptions options;
        options.protocols = {push::kWampProtocol};
        auto socket = net::connectWebSocket(site.loop(), site.url(), client, options);
        if (c.kept) {
            ASSERT_EQ(answered.wait_for(dravo::testing::patience), std::future_status::ready);
            EXPECT_EQ(site.onLoop([&] { return site.factory().sessionCount(); }), 1u);
            socket->close();
            closed.wait_for(dravo::testing::patience);
        } else {
            ASSERT_EQ(closed.wait_for(dravo::testing::patience), std::future_status::ready);
            EXPECT_EQ(closed.get(), 1008);
        }
        EXPECT_TRUE(dravo::testing::eventually(
            [&] { return site.onLoop([&] { return site.factory().sessionCount(); }) == 0; }));
    }
}

TEST(PushWamp, MessagesThatAreNoneAreAWarningOnceASession)
{
    // Anybody who reaches the port may send them: the log says so once, as a warning, and the
    // session goes on.
    WampSite site(1 << 20);
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    auto client = std::make_shared<PrefixClient>(
        0, 0,
        std::vector<std::string>{"not json", "[]", "[1]", "[\"x\"]", "[99, 1]",
                                 "[18446744073709551616, 1]"});
    auto answered = client->answered();
    net::WebSocketClientOptions options;
    options.protocols = {push::kWampProtocol};
    auto socket = net::connectWebSocket(site.loop(), site.url(), client, options);
    ASSERT_EQ(answered.wait_for(dravo::testing::patience), std::future_status::ready);
    EXPECT_EQ(site.onLoop([&] { return site.factory().sessionCount(); }), 1u);
    int errors = 0, warnings = 0;
    for (const base::LogRecord& record : memory->records()) {
        errors += record.level >= base::LogLevel::Error;
        warnings += record.level == base::LogLevel::Warning;
    }
    EXPECT_EQ(errors, 0) << memory->text();
    EXPECT_EQ(warnings, 1) << memory->text();
    socket->close();
}
