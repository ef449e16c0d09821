#include "../support/scripted_peer.h"
#include "device_fixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::DeviceBench;
using dravo::testing::LineDevice;
using dravo::testing::runUntil;
using dravo::testing::ScriptedPeer;

namespace {

// The connection a protocol sees, without a socket behind it.
struct FakeConnection : net::TcpConnection {
    bool open = true;
    void write(std::string) override {}
    void loseConnection() override { open = false; }
    void abort() override { open = false; }
    bool isOpen() const override { return open; }
    std::size_t pendingBytes() const override { return 0; }
    int nativeHandle() override { return -1; }
};

// Records what the hook saw; with `abortAt`, the hook of that call aborts the connection.
struct Probe : devices::TerminatorProtocol {
    using TerminatorProtocol::TerminatorProtocol;
    std::vector<std::string> seen;
    int abortAt = -1;
    void terminatorFound() override
    {
        seen.push_back(data);
        if (static_cast<int>(seen.size()) == abortAt)
            transport->abort();
        data.clear();
    }
};

} // namespace

TEST(TerminatorProtocol, FiresTheHookForEveryTerminatorAndKeepsItAtTheHeadOfTheBuffer)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> seen;
        std::string buffer;
        char terminator = '\r';
        int abortAt = -1;
    };
    const Case cases[] = {
        {"no terminator", {"abc", ""}, {}, "abc"},
        {"one answer", {"OK\r"}, {"OK"}, "\r"},
        {"the terminator begins the next answer", {"OK\r", "READY\r"}, {"OK", "\rREADY"}, "\r"},
        {"two in one chunk, as if split", {"A\rB\r", "C"}, {"A", "\rB"}, "\rC"},
        {"split answer", {"RE", "ADY", "\rX"}, {"READY"}, "\rX"},
        {"chunk begins with it", {"pre", "\rX"}, {"pre"}, "\rX"},
        {"another terminator byte", {"A\rB\x03"}, {"A\rB"}, "\x03", '\x03'},
        {"a hook that aborts ends the chunk", {"A\rB\rC"}, {"A"}, "", '\r', 1},
    };
    for (const Case& c : cases) {
        auto probe =
            std::make_shared<Probe>(std::weak_ptr<devices::ControllableFactory>{}, c.terminator);
        probe->abortAt = c.abortAt;
        probe->transport = std::make_shared<FakeConnection>();
        for (const std::string& chunk : c.chunks)
            probe->dataReceived(chunk);
        EXPECT_EQ(probe->seen, c.seen) << c.name;
        EXPECT_EQ(probe->data, c.buffer) << c.name;
    }
}

TEST(TerminatorProtocol, DropsAPeerThatNeverEndsItsAnswer)
{
    auto probe = std::make_shared<Probe>(std::weak_ptr<devices::ControllableFactory>{});
    auto connection = std::make_shared<FakeConnection>();
    probe->transport = connection;
    const std::string mebibyte(1 << 20, 'x');
    for (int i = 0; i < 16; ++i)
        probe->dataReceived(mebibyte);
    EXPECT_TRUE(connection->open) << "16 MiB are allowed";
    probe->dataReceived("x");
    EXPECT_FALSE(connection->open);
}

TEST(TerminatorProtocol, RegistersWithItsDeviceSetsKeepAliveAndLeavesOnlyItsOwnPlace)
{
    ScriptedPeer peer([](int s, int) { ScriptedPeer::readAll(s); });
    DeviceBench bench;
    auto device = devices::makeDevice<LineDevice>(bench.setup(
        fmt::format(R"({{"printer": "127.0.0.1:{}", "reconnectDelay": 60}})", peer.port())));
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->connections == 1; }));
    auto current = device->protocolInstance;
    ASSERT_TRUE(current);
    const int socket = current->transport->nativeHandle();
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &value, &length);
    EXPECT_EQ(value, 1);
    ::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length);
    EXPECT_EQ(value, 1);
    ::getsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &value, &length);
    EXPECT_EQ(value, 5);

    // A late loss of a replaced connection leaves the current one alone.
    auto stale = std::make_shared<LineDevice::Protocol>(device);
    stale->connectionLost("late");
    EXPECT_EQ(device->protocolInstance, current);
    EXPECT_EQ(device->deviceStatus(), devices::DeviceStatus::Connected);
    device->doStopDevice();
    ASSERT_TRUE(runUntil(bench.loop, [&] { return !device->protocolInstance; }));
}
