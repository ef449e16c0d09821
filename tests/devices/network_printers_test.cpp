// The network printer devices against scripted printers on loopback: whatever the printer
// does, a label that did not go out is never reported as sent, none is sent twice, and the
// standing connections come back.

#include "base/error.h"
#include "device_fixture.h"
#include "devices/lpr/persistent_sender.h"
#include "devices/lpr/senders.h"
#include "devices/markoprint/marko_printer.h"
#include "devices/markoprint/pdf_to_marko.h"
#include "devices/zebra/pdf_to_zpl.h"
#include "devices/zebra/zebra_printer.h"
#include "push/pub_sub.h"
#include "push/push_server.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/sample_pdf.h"
#include "support/scripted_peer.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace dravo::devices {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using dravo::testing::ScriptedPeer;

/// An event loop on a thread of its own, as the server runs it: prints block on the test's
/// thread while the loop talks to the printer.
class LoopThread {
public:
    LoopThread() : thread_([this] { loop.run(); }) {}
    ~LoopThread()
    {
        loop.stop();
        thread_.join();
    }
    /// Runs `work` on the loop and waits for it.
    template <class F>
    auto onLoop(F work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        loop.post([&] { task(); });
        return result.get();
    }
    /// Waits until `done` holds, checked on the loop, for at most `limit`.
    bool waitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = testing::patience)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (onLoop(done))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    net::EventLoop loop;
    base::Config config{base::Json::object()};

private:
    std::thread thread_;
};

template <class D>
std::shared_ptr<D> make(LoopThread& t, const std::string& entry)
{
    return t.onLoop([&] {
        return makeDevice<D>(DeviceSetup{t.loop, t.config, base::parseJson(entry), nullptr, "p1"});
    });
}

std::string entryFor(std::uint16_t port, const std::string& more = "", double reconnectDelay = 0.2)
{
    return fmt::format(R"({{"printer": "127.0.0.1:{}", "accessTimeout": 1, "doneTimeout": 5,
        "reconnectDelay": {}, "resolution": 203, "angle": 0, "init": "", "master": "m1"{}}})",
                       port, reconnectDelay, more);
}

/// The reconnect delay of the tests that drop a link: long enough that the test sees the link
/// down, whatever else the machine is doing, before the device has it back.
constexpr double lossDelay = 1.0;

std::string readExactly(int s, std::size_t size)
{
    std::string out;
    char buffer[65536];
    while (out.size() < size) {
        const ssize_t n = ::recv(s, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

/// Reads LPR commands and acknowledges each with a zero byte: the five commands as received.
std::vector<std::string> lprPrinter(int s)
{
    std::vector<std::string> got;
    auto line = [&] {
        std::string l;
        for (char c; ::recv(s, &c, 1, 0) == 1;) {
            l += c;
            if (c == '\n')
                break;
        }
        return l;
    };
    got.push_back(line());
    ScriptedPeer::send(s, "\0"s);
    got.push_back(line());
    ScriptedPeer::send(s, "\0"s);
    got.push_back(readExactly(s, 79));
    ScriptedPeer::send(s, "\0"s);
    got.push_back(line());
    ScriptedPeer::send(s, "\0"s);
    const std::size_t length = std::stoul(got[3].substr(1));
    got.push_back(readExactly(s, length + 1));
    ScriptedPeer::send(s, "\0"s);
    ScriptedPeer::readAll(s);
    return got;
}

const std::string kLabel = dravo::testing::samplePdf({{144, 72, "0 g 10 10 50 50 re f"}});

TEST(LprDevice, SendsEachLabelAsOneJobOfItsOwn)
{
    LoopThread t;
    std::vector<std::vector<std::string>> jobs;
    ScriptedPeer printer([&](int s, int) { jobs.push_back(lprPrinter(s)); }, 2);
    auto device = make<lpr::LprFactory>(t, entryFor(printer.port()));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
    EXPECT_TRUE(device->printPdf(kLabel));
    EXPECT_TRUE(device->printPdf("%PDF second"));
    ASSERT_TRUE(printer.waitPlayed(2));
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0][0], "\x02labelqueue\n");
    EXPECT_EQ(jobs[0][1], "\x02"
                          "78 cfA000printserver\n");
    EXPECT_EQ(jobs[0][3].substr(0, 1 + std::to_string(kLabel.size()).size() + 3),
              "\x03" + std::to_string(kLabel.size()) + " df");
    EXPECT_EQ(jobs[0][4], kLabel + '\0');
    EXPECT_EQ(jobs[1][4], "%PDF second\0"s);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init); // jobs leave the status alone
}

TEST(LprDevice, AJobThatMissesTheDeviceSendsNothing)
{
    LoopThread t;
    std::promise<void> release;
    std::atomic<int> connections = 0;
    ScriptedPeer printer(
        [&](int s, int) {
            ++connections;
            readExactly(s, 12);
            release.get_future().wait(); // stalls the first job
            ScriptedPeer::readAll(s);
        },
        2);
    auto device = make<lpr::LprFactory>(
        t, fmt::format(R"({{"printer": "127.0.0.1:{}", "accessTimeout": 0.2, "doneTimeout": 1}})",
                       printer.port()));
    auto first = std::async(std::launch::async, [&] { return device->printPdf(kLabel); });
    ASSERT_TRUE(testing::eventually([&] { return connections == 1; }));
    EXPECT_FALSE(device->printPdf(kLabel)); // the device is taken
    EXPECT_EQ(connections, 1);
    EXPECT_FALSE(first.get()); // stalled: not sent
    release.set_value();
}

TEST(LprDevice, AStopEndsTheRunningJobAndAStartSendsNothingAgain)
{
    LoopThread t;
    std::atomic<int> connections = 0;
    ScriptedPeer printer(
        [&](int s, int) {
            ++connections;
            ScriptedPeer::readAll(s);
        },
        2);
    auto device = make<lpr::LprFactory>(t, entryFor(printer.port()));
    auto job = std::async(std::launch::async, [&] { return device->printPdf(kLabel); });
    ASSERT_TRUE(t.waitFor([&] { return connections == 1; }));
    device->stopDevice();
    EXPECT_FALSE(job.get());
    device->startDevice();
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Starting; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(connections, 1);
}

TEST(LprDevice, ReadsItsWaitsBeforeSendingAnything)
{
    LoopThread t;
    std::atomic<int> connections = 0;
    ScriptedPeer printer([&](int, int) { ++connections; }, 0);
    auto device = make<lpr::LprFactory>(
        t, fmt::format(R"({{"printer": "127.0.0.1:{}", "accessTimeout": 1}})", printer.port()));
    EXPECT_THROW(device->printPdf(kLabel), base::AttributeError);
    EXPECT_THROW(device->printPdf(""), base::Error);
    EXPECT_EQ(connections, 0);
}

TEST(ZebraPerJobSenders, SpeakZpl)
{
    LoopThread t;
    const std::string zpl = zebra::pdfToZpl(kLabel, base::parseJson(entryFor(1)));
    std::vector<std::string> raw;
    std::vector<std::vector<std::string>> lpr;
    ScriptedPeer rawPrinter([&](int s, int) { raw.push_back(ScriptedPeer::readAll(s)); });
    ScriptedPeer lprPrinter2([&](int s, int) { lpr.push_back(lprPrinter(s)); });
    auto rawDevice = make<zebra::ZebraPrinterFactory2>(t, entryFor(rawPrinter.port()));
    auto lprDevice = make<zebra::ZebraLprFactory>(t, entryFor(lprPrinter2.port()));
    EXPECT_TRUE(rawDevice->printPdf(kLabel));
    EXPECT_TRUE(lprDevice->printPdf(kLabel));
    ASSERT_TRUE(rawPrinter.waitPlayed(1) && lprPrinter2.waitPlayed(1));
    EXPECT_EQ(raw, std::vector<std::string>{zpl});
    ASSERT_EQ(lpr.size(), 1u);
    EXPECT_EQ(lpr[0][4], zpl + '\0');
    EXPECT_EQ(rawDevice->pdfToRaw(kLabel, rawDevice->parms()), zpl);

    // The raw sender of its own converts nothing, and sends no empty job.
    auto bare = make<lpr::PrinterFactory2>(t, entryFor(rawPrinter.port()));
    EXPECT_THROW(bare->printPdf(kLabel), base::ValueError);
}

/// A printer that takes the standing connection, collects what it is sent and drops the link
/// when told to; every connection it accepted is counted.
struct StandingPrinter {
    std::atomic<int> connections = 0;
    std::atomic<bool> drop = false;
    std::mutex mutex;
    std::string received;
    ScriptedPeer peer{[this](int s, int) {
                          ++connections;
                          char buffer[65536];
                          while (!drop) {
                              const ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
                              if (n == 0)
                                  return;
                              if (n > 0) {
                                  std::lock_guard lock(mutex);
                                  received.append(buffer, static_cast<std::size_t>(n));
                              } else {
                                  std::this_thread::sleep_for(2ms);
                              }
                          }
                          drop = false;
                      },
                      3};
    std::string got()
    {
        std::lock_guard lock(mutex);
        return received;
    }
};

TEST(MarkoprintDevice, PrintsOnItsStandingConnectionAndComesBackAfterALoss)
{
    LoopThread t;
    StandingPrinter printer;
    auto device =
        make<markoprint::MarkoPrinterFactory>(t, entryFor(printer.peer.port(), "", lossDelay));
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Active; }));
    const std::string job = markoprint::pdfToMarko(kLabel, 203);
    EXPECT_TRUE(device->printPdf(kLabel));
    ASSERT_TRUE(t.waitFor([&] { return printer.got().size() >= job.size(); }));
    EXPECT_TRUE(printer.got() == job);

    printer.drop = true;
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Error; }));
    EXPECT_FALSE(device->printPdf(kLabel)); // the link is down: not sent, and not later
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Active; }));
    // The device is connected once the kernel took the connection, before the printer took it.
    EXPECT_TRUE(testing::eventually([&] { return printer.connections == 2; }));
    EXPECT_TRUE(device->printPdf(kLabel));
    ASSERT_TRUE(t.waitFor([&] { return printer.got().size() >= 2 * job.size(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(printer.got() == job + job); // the failed print never arrives
}

/// Keeps every message the publish front hands over.
class RecordingServer : public push::PushServer {
public:
    void dispatch(const std::string& topic, const base::Json& msg) override
    {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(topic, msg);
    }
    std::vector<std::pair<std::string, base::Json>> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, base::Json>> messages_;
};

class QuickZebra : public zebra::PrinterFactory {
public:
    explicit QuickZebra(DeviceSetup setup) : PrinterFactory(std::move(setup))
    {
        keepAliveInterval_ = 100ms;
    }
};

TEST(ZebraDevice, KeepsItsLinkAliveBetweenJobsAndReconnects)
{
    LoopThread t;
    StandingPrinter printer;
    const base::Config pushConfig{base::parseJson(R"({"pubsub": {"relay": ""}})")};
    push::PubSub pubSub(pushConfig);
    pubSub.setLoop(t.loop);
    auto recorder = std::make_shared<RecordingServer>();
    pubSub.addServer(recorder);
    auto device = t.onLoop([&] {
        return makeDevice<QuickZebra>(DeviceSetup{
            t.loop, t.config, base::parseJson(entryFor(printer.peer.port(), "", lossDelay)),
            &pubSub, "p1"});
    });
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));
    const std::string zpl = zebra::pdfToZpl(kLabel, device->parms());
    EXPECT_TRUE(device->printPdf(kLabel));
    ASSERT_TRUE(t.waitFor([&] { return printer.got().find("^XA^XZ^XA^XZ") != std::string::npos; }));
    // Keep-alives only between jobs, never inside one.
    std::string got = printer.got();
    const std::size_t at = got.find(zpl);
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = 0; i < at; i += 6)
        EXPECT_EQ(got.substr(i, 6), "^XA^XZ");

    printer.drop = true;
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Error; }));
    EXPECT_FALSE(device->printPdf(kLabel));
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));
    // The device is connected once the kernel took the connection, before the printer took it.
    EXPECT_TRUE(testing::eventually([&] { return printer.connections == 2; }));

    device->stopDevice();
    ASSERT_TRUE(t.waitFor([&] { return device->deviceStatus() == DeviceStatus::Stopped; }));
    // Longer than the reconnect delay: a stop that were taken for a loss would have tried again.
    std::this_thread::sleep_for(std::chrono::duration<double>(lossDelay) + 500ms);
    EXPECT_EQ(printer.connections, 2); // stopped: no new attempt
    got = printer.got();
    EXPECT_EQ(got.find(zpl, at + 1), std::string::npos); // the failed print never arrives

    // One "Disconnected" a loss, the stop's included, on the master's channel.
    ASSERT_TRUE(t.waitFor([&] { return recorder->messages().size() >= 2; }));
    const auto messages = recorder->messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& [topic, message] : messages) {
        EXPECT_EQ(topic, "m1");
        EXPECT_EQ(message.at("update").at("_status").text(), "Disconnected");
        EXPECT_EQ(message.at("update").at("_lastUpdate").text().size(), 19u);
    }
}

TEST(ZebraDevice, RetriesARefusingPrinterWithoutEndingItsSchedule)
{
    LoopThread t;
    auto device = make<zebra::PrinterFactory>(
        t, fmt::format(R"({{"printer": "127.0.0.1:{}", "accessTimeout": 1,
                            "reconnectDelay": 0.1, "resolution": 203, "angle": 0, "init": ""}})",
                       dravo::testing::freeLoopbackPort()));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
    EXPECT_FALSE(device->printPdf(kLabel));
    EXPECT_TRUE(t.onLoop([&] { return device->protocolInstance == nullptr; }));
}

} // namespace
} // namespace dravo::devices
