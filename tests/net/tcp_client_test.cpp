#include "../support/scripted_peer.h"
#include "base/unique_fd.h"
#include "net/tcp_client.h"
#include "support/eventually.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;
using namespace std::string_literals;
using dravo::testing::ScriptedPeer;

namespace {

// Records every event in order, as one text each.
struct Recorder : net::TcpProtocol {
    std::vector<std::string>& events;
    std::function<void(Recorder&)> onMade;
    explicit Recorder(std::vector<std::string>& e) : events(e) {}
    void connectionMade(std::shared_ptr<net::TcpConnection> c) override
    {
        TcpProtocol::connectionMade(std::move(c));
        events.push_back("made");
        if (onMade)
            onMade(*this);
    }
    void dataReceived(std::string_view data) override
    {
        received += data;
        if (onData)
            onData(*this);
    }
    std::function<void(Recorder&)> onData;
    void connectionLost(const std::string&) override
    {
        events.push_back("lost:" + received);
        if (onLost)
            onLost();
    }
    std::function<void()> onLost;
    std::string received;
};

net::TcpTarget loopback(std::uint16_t port)
{
    return net::TcpTarget{"127.0.0.1", port, std::nullopt, 5s};
}

std::string failureText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace

TEST(TcpClient, WritesInOrderClosesAfterFlushingAndReportsTheLossOnce)
{
    std::promise<std::string> received;
    ScriptedPeer peer([&](int s, int) {
        ScriptedPeer::send(s, "AN");
        std::this_thread::sleep_for(30ms);
        ScriptedPeer::send(s, "SWER");
        received.set_value(ScriptedPeer::readAll(s));
    });
    net::EventLoop loop;
    std::vector<std::string> events;
    auto result = net::connectTcp(loop, loopback(peer.port()), [&] {
        auto p = std::make_shared<Recorder>(events);
        p->onMade = [](Recorder& r) {
            std::string big(3 << 20, '\0'); // binary, with zero bytes, larger than one write
            big[0] = 'x';
            r.transport->write("first,");
            r.transport->write(big);
            r.transport->write("last");
        };
        p->onLost = [&] { loop.stop(); };
        // The whole answer, however TCP splits it, then a close behind the writes.
        p->onData = [](Recorder& r) {
            if (r.received == "ANSWER")
                r.transport->loseConnection();
        };
        return p;
    });
    result.then([&](const std::shared_ptr<net::TcpProtocol>&) { events.push_back("connected"); });
    auto guard = loop.callLater(dravo::testing::patience, [&] { loop.stop(); });
    loop.run();
    ASSERT_EQ(events, (std::vector<std::string>{"made", "connected", "lost:ANSWER"}));
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(dravo::testing::patience), std::future_status::ready);
    const std::string atPeer = future.get();
    ASSERT_EQ(atPeer.size(), 6 + (3u << 20) + 4);
    EXPECT_EQ(atPeer.substr(0, 7), "first,x");
    EXPECT_EQ(atPeer.substr(atPeer.size() - 5), "\0last"s);
}

// A loopback listener that never accepts, its queue filled, so that a new SYN goes unanswered.
struct StalledListener {
    base::UniqueFd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    std::vector<base::UniqueFd> fillers;
    std::uint16_t port = 0;
    StalledListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener.get(), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        std::this_thread::sleep_for(50ms);
    }
};

TEST(TcpClient, FailsOnARefusedPortAndAStalledPeer)
{
    StalledListener stalled;
    net::EventLoop loop;
    std::vector<std::string> failures(3);
    int pending = 3;
    auto record = [&](int i) {
        return [&, i](std::exception_ptr e) {
            failures[i] = failureText(e);
            if (--pending == 0)
                loop.stop();
        };
    };
    std::vector<std::string> events;
    auto maker = [&] { return std::make_shared<Recorder>(events); };
    net::connectTcp(loop, loopback(dravo::testing::freeLoopbackPort()), maker).then({}, record(0));
    // By name, looked up off the loop thread.
    net::connectTcp(loop, {"localhost", dravo::testing::freeLoopbackPort(), std::nullopt, 5s},
                    maker)
        .then({}, record(1));
    // An address that nobody answers: the attempt runs into its own time-out.
    net::connectTcp(loop, {"127.0.0.1", stalled.port, std::nullopt, 300ms}, maker)
        .then({}, record(2));
    auto guard = loop.callLater(dravo::testing::patience, [&] { loop.stop(); });
    loop.run();
    EXPECT_NE(failures[0].find("refused"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("localhost"), std::string::npos) << failures[1];
    EXPECT_NE(failures[2].find("timed out"), std::string::npos) << failures[2];
    EXPECT_TRUE(events.empty()) << "no protocol is made for a failed attempt";
}

TEST(TcpClient, AbortReportsTheLossAfterTheCallAndACancelledAttemptStaysSilent)
{
    ScriptedPeer peer([&](int s, int) { ScriptedPeer::readAll(s); }, 2);
    net::EventLoop loop;
    std::vector<std::string> events;
    auto maker = [&] { return std::make_shared<Recorder>(events); };
    auto first = net::connectTcp(loop, loopback(peer.port()), maker);
    first.then([&](const std::shared_ptr<net::TcpProtocol>& p) {
        p->transport->write("dropped");
        p->transport->abort();
        events.push_back("aborted");
        p->transport->abort();
        p->transport->write("ignored");
        EXPECT_FALSE(p->transport->isOpen());
    });
    net::TcpTarget bound = loopback(peer.port());
    bound.bind = {{"127.0.0.1", 0}};
    auto cancelled = net::connectTcp(loop, bound, maker);
    cancelled.cancel();
    auto guard = loop.callLater(500ms, [&] { loop.stop(); });
    loop.run();
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_EQ(events, (std::vector<std::string>{"made", "aborted", "lost:"}));
}

TEST(TcpClient, ReportsAPeerThatDropsTheLinkAndAnErrorInTheProtocolClosesOnlyItsConnection)
{
    ScriptedPeer peer(
        [&](int s, int i) {
            ScriptedPeer::send(s, i == 0 ? "bye" : "boom");
            if (i == 1)
                ScriptedPeer::readAll(s);
        },
        2);
    net::EventLoop loop;
    std::vector<std::string> events;
    struct Throwing : Recorder {
        using Recorder::Recorder;
        void dataReceived(std::string_view data) override
        {
            Recorder::dataReceived(data);
            throw std::runtime_error("bad answer");
        }
    };
    net::connectTcp(loop, loopback(peer.port()),
                    [&] { return std::make_shared<Recorder>(events); });
    loop.callLater(150ms, [&] {
        net::connectTcp(loop, loopback(peer.port()),
                        [&] { return std::make_shared<Throwing>(events); });
    });
    auto guard = loop.callLater(600ms, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(events, (std::vector<std::string>{"made", "lost:bye", "made", "lost:boom"}));
}
