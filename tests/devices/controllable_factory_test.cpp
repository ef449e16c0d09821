/*
 * Drives devices through connecting, losing the link, retrying and stopping, against scripted
 * peers on the loopback. The tests run the event loop themselves with runUntil and runFor, so a
 * check placed before such a call sees the state from before any queued work. Counters on the
 * device (attempts, connections, answers) show what happened, and waits meant to prove that
 * nothing happens are longer than the entry's reconnect delay. The last tests use a device that
 * needs no connection to exercise the timer and the status alone.
 */
#include "../support/scripted_peer.h"
#include "base/error.h"
#include "device_fixture.h"
#include "devices/null_device.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

using namespace dravo;
using namespace std::chrono_literals;
using devices::DeviceStatus;
using dravo::testing::DeviceBench;
using dravo::testing::LineDevice;
using dravo::testing::runFor;
using dravo::testing::runUntil;
using dravo::testing::ScriptedPeer;

namespace {

// The using-declaration makes the reconnect timer's handle public here, so that tests can compare
// it and see whether one is set.
struct ProbedNull : devices::NullDevice {
    using ControllableFactory::scheduledReconnect_;
    using NullDevice::NullDevice;
};

std::string entryFor(std::uint16_t port, const std::string& more = R"("reconnectDelay": 0.05)")
{
    return fmt::format(R"({{"entryPoint": "x", "printer": "127.0.0.1:{}", {}}})", port, more);
}

} // namespace

TEST(ControllableFactory, ReconnectsAfterALossAndShowsErrorMeanwhile)
{
    ScriptedPeer peer(
        [](int s, int i) {
            // The index counts connections from 0. The carriage return ends the line and is not
            // part of the answer the device records.
            ScriptedPeer::send(s, i == 0 ? "HELLO\r" : "AGAIN\r");
            if (i == 0)
                std::this_thread::sleep_for(100ms); // then drops the link
            else
                ScriptedPeer::readAll(s);
        },
        3);
    DeviceBench bench;
    // The 0.3 s delay leaves a gap between the loss and the next link in which the Error status
    // can be seen.
    auto device = devices::makeDevice<LineDevice>(
        bench.setup(entryFor(peer.port(), R"("reconnectDelay": 0.3)")));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->connections == 1; }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return !device->protocolInstance; }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Error)
        << "a lost link must not go on showing as connected";
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->connections == 2; }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    // The peer's greeting may arrive a moment after the connection is made.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->answers.size() == 2; }));
    EXPECT_EQ(device->answers, (std::vector<std::string>{"HELLO", "AGAIN"}));
    // One attempt for each connection: a retry too many would show here even if the link came up.
    EXPECT_EQ(device->attempts, 2);

    device->startDevice(); // running: changes nothing
    runFor(bench.loop, 50ms);
    EXPECT_EQ(device->attempts, 2);
    device->stopDevice();
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected) << "the stop runs on the loop";
    ASSERT_TRUE(runUntil(bench.loop, [&] { return !device->protocolInstance; }));
    // Longer than the 0.3 s delay, so a reconnect wrongly scheduled by the stop would have run by
    // now and raised the count.
    runFor(bench.loop, 400ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
    EXPECT_EQ(device->attempts, 2) << "the aborted link of a stopped device is not reopened";

    device->startDevice();
    runFor(bench.loop, 1ms);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->connections == 3; }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    device->doStopDevice();
}

TEST(ControllableFactory, KeepsRetryingARefusingPeerUntilStopped)
{
    // Nothing listens on this port, so connecting to it is refused at once.
    const std::uint16_t port = dravo::testing::freeLoopbackPort();
    DeviceBench bench;
    auto device = devices::makeDevice<LineDevice>(bench.setup(entryFor(port)));
    ASSERT_TRUE(runUntil(bench.loop, [&] { return device->attempts >= 3; }));
    // Error is the status after an established link is lost, as in the test above; here there
    // never was one.
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init) << "failed first attempts keep Init";
    device->stopDevice();
    // The stop is only queued, so the loop has to run before the count is read. The 200 ms that
    // follow span four delays of 0.05 s without a new attempt.
    runFor(bench.loop, 50ms);
    const int attempts = device->attempts;
    runFor(bench.loop, 200ms);
    EXPECT_EQ(device->attempts, attempts);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
}

TEST(ControllableFactory, AStopAbandonsTheAttemptUnderWay)
{
    // The peer accepts and keeps the link open, so an attempt that was not abandoned would succeed
    // and be counted.
    ScriptedPeer peer([](int s, int) { ScriptedPeer::readAll(s); });
    DeviceBench bench;
    auto device = devices::makeDevice<LineDevice>(bench.setup(entryFor(peer.port())));
    device->doStopDevice(); // before the attempt had a chance to complete
    runFor(bench.loop, 300ms);
    // The attempt's handle is still held after the stop, which is what allows this question.
    EXPECT_TRUE(device->pendingConnect_->cancelled());
    EXPECT_EQ(device->connections, 0) << "a connection made for a cancelled attempt is dropped";
    EXPECT_EQ(device->attempts, 1);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
    device->doStopDevice(); // nothing left to cancel
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
}

TEST(ControllableFactory, TwoLossesLeaveOneReconnectPending)
{
    DeviceBench bench;
    auto device = devices::makeDevice<ProbedNull>(
        bench.setup(R"({"entryPoint": "x", "reconnectDelay": 0.1})"));
    // The qualified call runs the base class's handling, which sets Error. NullDevice's own
    // handling leaves the status at Connected, as a later test shows.
    device->ControllableFactory::connectionLost();
    // Keeping the first handle lets the check after the second loss tell a replaced timer from one
    // left in place.
    const auto first = device->scheduledReconnect_;
    device->ControllableFactory::connectionLost();
    EXPECT_NE(device->scheduledReconnect_, first);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Error);
    runFor(bench.loop, 250ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected) << "the retry ran once";
}

TEST(ControllableFactory, ReadsTheAddressAndTheBindAddressOfItsEntry)
{
    struct Case {
        const char* entry;
        std::string host;
        int port;
        // Empty when localAddr is absent, null or an empty string. Port 0 in the last row is a
        // real value: it leaves the choice of port to the system.
        std::optional<std::pair<std::string, std::uint16_t>> bind;
    };
    const Case cases[] = {
        {R"({"printer": "printer.example:9100:extra"})", "printer.example", 9100, std::nullopt},
        {R"({"printer": "10.0.0.5:515", "localAddr": ""})", "10.0.0.5", 515, std::nullopt},
        {R"({"printer": "10.0.0.5:515", "localAddr": null})", "10.0.0.5", 515, std::nullopt},
        {R"({"printer": "10.0.0.5:515", "localAddr": "127.0.0.1:0"})", "10.0.0.5", 515,
         std::pair<std::string, std::uint16_t>{"127.0.0.1", 0}},
    };
    DeviceBench bench;
    for (const Case& c : cases) {
        // The loop never runs in this test, so the entry is only read and no connection to these
        // hosts is made.
        devices::ControllableFactory device(bench.setup(c.entry));
        const net::TcpTarget target = device.createEndpoint("printer");
        EXPECT_EQ(target.host, c.host) << c.entry;
        EXPECT_EQ(target.port, c.port) << c.entry;
        EXPECT_EQ(target.bind, c.bind) << c.entry;
    }
    for (const char* bad : {R"({})", R"({"printer": "nocolon"})", R"({"printer": "h:port"})",
                            R"({"printer": 9100})", R"({"printer": "h:1", "localAddr": "x"})"}) {
        // Construction stands outside the expectation: a bad address must not fail there, only
        // when the endpoint is asked for. The last entry has a good printer address and fails on
        // localAddr alone.
        devices::ControllableFactory device(bench.setup(bad));
        EXPECT_THROW(device.createEndpoint("printer"), base::Error) << bad;
    }
}

TEST(NullDevice, RunsWithoutAConnectionAndStopsAndStartsOnTheLoop)
{
    DeviceBench bench;
    auto device = devices::makeDevice<ProbedNull>(
        bench.setup(R"({"entryPoint": "standalone.nulldevice.NullDeviceFactory"})", "null"));
    // Connected before the loop has run at all, since there is no link to wait for.
    EXPECT_EQ(device->getStatus(), DeviceStatus::Connected);
    device->stopDevice();
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    runFor(bench.loop, 20ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
    device->connectionLost(); // stopped: nothing is scheduled
    EXPECT_FALSE(device->scheduledReconnect_);
    device->startDevice();
    runFor(bench.loop, 20ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    // The delay is looked up only when a running device schedules a retry. The same entry went
    // through the call above without an error because the device was stopped then.
    EXPECT_THROW(device->connectionLost(), base::KeyError) << "there is no default delay";
}

TEST(NullDevice, ALossReconnectsUnlessAStopComesFirst)
{
    DeviceBench bench;
    auto device = devices::makeDevice<ProbedNull>(
        bench.setup(R"({"entryPoint": "x", "reconnectDelay": 0.1})", "null"));
    device->connectionLost();
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Connected);
    EXPECT_TRUE(device->scheduledReconnect_);
    device->doStopDevice();
    // Twice the 0.1 s delay, so a timer that outlived the stop would have fired and set the status
    // back to Connected.
    runFor(bench.loop, 200ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped) << "the stop cancelled the timer";
}

TEST(ControllableFactory, AnAttemptCutShortByTheEndOfTheLoopLeavesNothingBehind)
{
    // The leak checker judges this: the loop ends while the name is still being looked up,
    // once before the attempt began and once with the lookup under way.
    for (const auto time : {0ms, 1ms}) {
        DeviceBench bench;
        // A host name rather than a numeric address, so that the attempt has to start with a
        // lookup.
        auto device = devices::makeDevice<LineDevice>(
            bench.setup(fmt::format(R"({{"entryPoint": "x", "printer": "localhost:{}"}})",
                                    dravo::testing::freeLoopbackPort())));
        // With 0 ms the loop is not run at all, so the queued attempt never starts. In both passes
        // the device goes before the bench, in reverse order of declaration.
        if (time > 0ms)
            runFor(bench.loop, time);
    }
}
