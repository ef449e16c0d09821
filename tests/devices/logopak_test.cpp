// The Logopak line against a scripted print-and-apply system on loopback: four listening
// ports that record what arrives and answer as the script says, and a real producer drawing
// the labels of a master.

#include "../production/master_server.h"
#include "../support/scripted_peer.h"
#include "base/log.h"
#include "device_fixture.h"
#include "devices/logopak/logopak_printer.h"
#include "devices/logopak/logopak_tool.h"
#include "devices/logopak/request_protocol.h"
#include "net/thread_pool.h"
#include "production/master_producer.h"
#include "support/loopback.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace dravo::devices::logopak {
namespace {

namespace fs = std::filesystem;
using base::Json;
using dravo::testing::runFor;
using dravo::testing::runUntil;
using dravo::testing::ScriptedPeer;
using namespace std::chrono_literals;

/// One label a page showing the master's "name" and the label number.
const char* kLineLabel = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_data_format": "csv", "label_page_width": "300", "label_page_height": "60",
    "label_count_x": "1", "label_count_y": "1"}},
  {"type": "field", "position": {"top": 5, "left": 5, "width": 290, "height": 20},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
  {"type": "field", "position": {"top": 35, "left": 5, "width": 90, "height": 20},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "_labelNo"}}}])";

const std::string kName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; // with the number, over 27 bytes

std::string frameOf(std::int64_t counter, std::int64_t labelNo)
{
    return logopakFrame("CTRL ÄÖ", counter, kName + " " + std::to_string(labelNo));
}

/// What the scripted system has seen, shared by its threads and the test.
struct Seen {
    mutable std::mutex mutex;
    std::vector<std::string> leapCommands;
    std::vector<std::string> frames;
    std::string answers; // everything the request channel carried to the system
    int resets = 0, resetsClosedByServer = 0, resetsEnded = 0;
    int leapConnections = 0, dataConnections = 0, requestConnections = 0;
    int requestsLost = 0;

    template <class F>
    auto read(F&& f) const
    {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

/// How the system's data side answers a frame.
enum class DataAnswer { Ack, JunkThenAck, Silent, Drop };

/// A print-and-apply system: four ports, each serving up to eight connections.
class LogopakSystem {
public:
    LogopakSystem()
        : reset_([this](int s, int) { serveReset(s); }, kConnections),
          leap_([this](int s, int) { serveLeap(s); }, kConnections),
          data_([this](int s, int) { serveData(s); }, kConnections),
          request_([this](int s, int) { serveRequest(s); }, kConnections)
    {
    }

    /// The device entry for these ports; `refuse` names a channel whose port nothing listens on.
    std::string entry(const std::string& refuse = "", double reconnectDelay = 0.3) const
    {
        auto address = [&](const std::string& key, std::uint16_t port) {
            return fmt::format(R"("{}": "127.0.0.1:{}")", key,
                               key == refuse ? dravo::testing::freeLoopbackPort() : port);
        };
        return fmt::format(
            R"({{"entryPoint": "standalone.logopak.PrinterFactory", {}, {}, {}, {},
                 "reconnectDelay": {}, "master": "m1", "producerParms": {{"line": "L1"}}}})",
            address("reset", reset_.port()), address("leap", leap_.port()),
            address("data", data_.port()), address("request", request_.port()), reconnectDelay);
    }

    /// Sends `bytes` on the request channel's current connection, if there is one.
    bool request(const std::string& bytes)
    {
        std::lock_guard lock(socketMutex_);
        if (requestSocket_ < 0)
            return false;
        ScriptedPeer::send(requestSocket_, bytes);
        return true;
    }
    /// Whether the system has taken up the request channel's current connection.
    bool requestLinked()
    {
        std::lock_guard lock(socketMutex_);
        return requestSocket_ >= 0;
    }
    /// Closes the data channel's current connection from the system's side.
    void dropData()
    {
        std::lock_guard lock(socketMutex_);
        if (dataSocket_ >= 0)
            ::shutdown(dataSocket_, SHUT_RDWR);
    }
    /// Closes the request channel's current connection from the system's side.
    void dropRequest()
    {
        std::lock_guard lock(socketMutex_);
        if (requestSocket_ >= 0)
            ::shutdown(requestSocket_, SHUT_RDWR);
    }
    /// Acknowledges on the data channel's current connection, whatever the script says.
    bool ackData()
    {
        std::lock_guard lock(socketMutex_);
        if (dataSocket_ < 0)
            return false;
        ScriptedPeer::send(dataSocket_, "\x06");
        return true;
    }

    Seen seen;
    std::atomic<DataAnswer> dataAnswer{DataAnswer::Ack};
    std::atomic<bool> leapJunk{false};

private:
    static constexpr int kConnections = 8;

    void serveReset(int s)
    {
        {
            std::lock_guard lock(seen.mutex);
            ++seen.resets;
        }
        char byte;
        const bool closed = ::recv(s, &byte, 1, 0) == 0;
        std::lock_guard lock(seen.mutex);
        seen.resetsClosedByServer += closed;
        ++seen.resetsEnded;
    }

    void serveLeap(int s)
    {
        {
            std::lock_guard lock(seen.mutex);
            ++seen.leapConnections;
        }
        char buffer[4096];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
            {
                std::lock_guard lock(seen.mutex);
                seen.leapCommands.emplace_back(buffer, static_cast<std::size_t>(n));
            }
            ScriptedPeer::send(s, leapJunk ? std::string("ok\r\n\x06") : std::string("\x06"));
        }
    }

    void serveData(int s)
    {
        {
            std::lock_guard lock(seen.mutex);
            ++seen.dataConnections;
        }
        setSocket(dataSocket_, s);
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\x03'); end != std::string::npos;
                 end = pending.find('\x03')) {
                {
                    std::lock_guard lock(seen.mutex);
                    seen.frames.push_back(pending.substr(0, end + 1));
                }
                pending.erase(0, end + 1);
                answerFrame(s);
            }
        }
        setSocket(dataSocket_, -1);
    }

    void answerFrame(int s)
    {
        switch (dataAnswer.load()) {
        case DataAnswer::Ack:
            ScriptedPeer::send(s, "\x06");
            break;
        case DataAnswer::JunkThenAck:
            ScriptedPeer::send(s, "E");
            std::this_thread::sleep_for(20ms);
            ScriptedPeer::send(s, "RR\x06");
            break;
        case DataAnswer::Silent:
            break;
        case DataAnswer::Drop:
            ::shutdown(s, SHUT_RDWR);
            break;
        }
    }

    void serveRequest(int s)
    {
        {
            std::lock_guard lock(seen.mutex);
            ++seen.requestConnections;
        }
        setSocket(requestSocket_, s);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
            std::lock_guard lock(seen.mutex);
            seen.answers.append(buffer, static_cast<std::size_t>(n));
        }
        setSocket(requestSocket_, -1);
        std::lock_guard lock(seen.mutex);
        ++seen.requestsLost;
    }

    void setSocket(int& socket, int value)
    {
        std::lock_guard lock(socketMutex_);
        socket = value;
    }

    std::mutex socketMutex_;
    int requestSocket_ = -1;
    int dataSocket_ = -1;
    ScriptedPeer reset_, leap_, data_, request_;
};

/// Keeps every status event the device hands to its push servers.
struct StatusEvents : push::PushServer {
    void dispatch(const std::string& topic, const Json& msg) override
    {
        std::lock_guard lock(mutex);
        topics.push_back(topic);
        events.push_back(msg.at("update"));
    }
    std::vector<std::string> texts(const char* key)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const Json& event : events)
            if (const Json* value = event.find(key))
                out.push_back(value->isText() ? value->text() : base::toJson(*value));
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> topics;
    std::vector<Json> events;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LogopakLine : public ::testing::Test, public dravo::testing::MasterServer {
protected:
    LogopakLine()
    {
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        config.set("labels.types", base::parseJson(R"({"small": {"leap": ["LEAP 1\r", "LÄP 2\r"],
                                                 "convert": {"resolution": 300},
                                                 "control": "CTRL ÄÖ"},
                                       "bare": {"leap": [], "convert": {"pipeline": false},
                                                "control": "B"}})"));
        addDesign("L1", kLineLabel);
        storeMaster(R"({"master": "m1", "id": "L1", "labelSize": "small", "name": ")" + kName +
                    R"(", "_labelNo": 7, "_content": 10, "$version": "v1"})");
        pushFront.addServer(statusEvents);
        base::logger("logopak").setLevel(base::LogLevel::Debug);
    }
    ~LogopakLine() override
    {
        if (device) {
            device->doStopDevice();
            runFor(loop, 50ms); // the loss reports of the aborted channels
            device.reset();
        }
        base::logger("logopak").setLevel(base::LogLevel::NotSet);
    }

    void storeMaster(const std::string& values) { addRecord("m1", values); }
    void applyAfterTheRequestLinkWent(bool timedOut);
    Json storedMaster() { return base::parseJson(storedCode("m1")); }

    /// The page text of the label, words joined by blanks: print data a test can read.
    production::PageConverter textConverter()
    {
        return [](const Json& args) {
            std::istringstream words(dravo::testing::PdfFile(readFile(args.at("pdf").text()))
                                         .text(static_cast<int>(args.at("page").asInt())));
            std::string word, text;
            while (words >> word)
                text += (text.empty() ? "" : " ") + word;
            return text;
        };
    }

    void start(const std::string& entry, LogopakTimings timings = fast())
    {
        ProducerDepsSource deps = [this](net::ThreadPool& workers) {
            return production::ProducerDeps{loop,
                                            workers,
                                            masters,
                                            preProduction,
                                            cache,
                                            config,
                                            [this] { return textConverter(); }};
        };
        device = std::make_shared<PrinterFactory>(
            DeviceSetup{loop, config, base::parseJson(entry), &pushFront, "line1"}, deps, timings);
        device->begin();
    }
    static LogopakTimings fast()
    {
        return {.resetHold = 50ms, .leapDelay = 100ms, .startTimeout = 3s, .requestTimeout = 5s};
    }

    bool connected()
    {
        return runUntil(loop, [&] {
            return device->requestFactory.protocolInstance &&
                   device->leapFactory.protocolInstance && device->dataFactory.protocolInstance &&
                   statusEvents->texts("_status").size() > 0 && system.requestLinked();
        });
    }
    template <class F>
    bool until(F&& seen, std::chrono::milliseconds limit = testing::patience)
    {
        return runUntil(
            loop, [&] { return system.seen.read(seen); }, limit);
    }

    testing::TempDir files{fs::current_path()};
    net::EventLoop loop;
    production::MasterPreProduction preProduction{config, {generator, nullptr}, masters};
    push::PubSub pushFront{config};
    std::shared_ptr<StatusEvents> statusEvents = std::make_shared<StatusEvents>();
    std::shared_ptr<base::MemoryLogHandler> log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope{log, "logopak"};
    LogopakSystem system;
    std::shared_ptr<PrinterFactory> device;
};

const std::string kAnswer = std::string("000") + ACK;

TEST(LogopakFrame, MovesTheLastBytesToTheFrontAndCountsInFiveDigits)
{
    std::string b28;
    for (char c = 'a'; c < 'a' + 28; ++c)
        b28 += c;
    const struct {
        std::string control;
        std::int64_t counter;
        std::string data;
        std::string expected;
    } cases[] = {
        {"C", 70, "0123456789", "\x02^FX C\rCOUNTER=00070\r0123456789\x03"},
        {"", 7, b28, "\x02^FX \rCOUNTER=00007\r" + b28.substr(1) + "a\x03"},
        {"Ä", 100000, "", "\x02^FX Ä\rCOUNTER=00000\r\x03"},
        {"", 100007, std::string(27, 'z'),
         "\x02^FX \rCOUNTER=00007\r" + std::string(27, 'z') + "\x03"},
        {"", -1, std::string("\0\x03", 2), std::string("\x02^FX \rCOUNTER=99999\r\0\x03\x03", 23)},
    };
    for (const auto& c : cases) {
        const std::string frame = logopakFrame(c.control, c.counter, c.data);
        EXPECT_EQ(frame, c.expected) << c.counter;
        EXPECT_EQ(frame.size(), c.data.size() + c.control.size() + 21);
    }
}

TEST(LogopakChannel, AnAbortResetsTheLinkInsteadOfClosingIt)
{
    struct Silent : net::TcpProtocol {
        void dataReceived(std::string_view) override {}
        void connectionLost(const std::string&) override {}
    };
    std::promise<std::pair<ssize_t, int>> seen;
    ScriptedPeer peer([&](int s, int) {
        char buffer[16];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        seen.set_value({n, n < 0 ? errno : 0});
    });
    net::EventLoop loop;
    bool aborted = false;
    auto attempt = net::connectTcp(loop, net::TcpTarget{"127.0.0.1", peer.port(), std::nullopt, 5s},
                                   [] { return std::make_shared<Silent>(); });
    attempt.then([&](const std::shared_ptr<net::TcpProtocol>& protocol) {
        abortConnection(*protocol->transport);
        aborted = true;
    });
    ASSERT_TRUE(runUntil(loop, [&] { return aborted; }));
    const auto [n, error] = seen.get_future().get();
    EXPECT_EQ(n, -1) << "the peer saw an orderly close";
    EXPECT_EQ(error, ECONNRESET);
}

TEST_F(LogopakLine, ServesALabelByteForByteAndTheNextFromTheOneMadeAhead)
{
    start(system.entry());
    ASSERT_TRUE(connected());
    EXPECT_TRUE(system.seen.read([](const Seen& s) { return s.resetsClosedByServer == 1; }))
        << "the reset channel is closed by the server before the others open";
    EXPECT_EQ(statusEvents->texts("_status"), std::vector<std::string>{"Ready"});

    ASSERT_TRUE(system.request("\x02REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 4; }));
    system.seen.read([&](const Seen& s) {
        EXPECT_EQ(s.leapCommands, (std::vector<std::string>{"LEAP 1\r", "LÄP 2\r"}));
        EXPECT_EQ(s.frames, std::vector<std::string>{frameOf(70, 7)});
        EXPECT_EQ(s.answers, kAnswer);
    });
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 8);

    // The following label was made in advance; the system asks with text around the word.
    ASSERT_TRUE(system.request("next REQUEST please\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 8; }));
    system.seen.read([&](const Seen& s) {
        EXPECT_EQ(s.frames.back(), frameOf(80, 8));
        EXPECT_EQ(s.leapCommands.size(), 4u);
    });
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 9);
    EXPECT_EQ(statusEvents->texts("_labelNo"), (std::vector<std::string>{"8", "9"}));
    for (const Json& event : statusEvents->events)
        EXPECT_EQ(event.at("_lastUpdate").text().size(), 19u) << base::toJson(event);
    EXPECT_EQ(statusEvents->topics.front(), "m1");

    const std::string lines = log->text();
    const auto restart = lines.find("line1: Restart");
    ASSERT_NE(restart, std::string::npos);
    std::size_t at = restart;
    for (const char* key : {"reset", "leap", "data", "request"}) {
        (void)key;
        at = lines.find("line1: Connecting 127.0.0.1", at + 1);
        EXPECT_NE(at, std::string::npos);
    }
    EXPECT_FALSE(log->contains("Failure"));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
}

TEST_F(LogopakLine, TakesMessagesSplitAndJoined)
{
    system.leapJunk = true;
    system.dataAnswer = DataAnswer::JunkThenAck;
    start(system.entry());
    ASSERT_TRUE(connected());

    // A request that trickles in byte by byte is one request.
    for (char c : std::string("\x02REQUEST\x03")) {
        ASSERT_TRUE(system.request(std::string(1, c)));
        runFor(loop, 5ms);
    }
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 4; }));

    // Two requests in one chunk: the second finds the first under way and is dropped.
    ASSERT_TRUE(system.request("\x02REQUEST\x03\x02REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 8; }));
    runFor(loop, 200ms);
    system.seen.read([&](const Seen& s) {
        EXPECT_EQ(s.answers, kAnswer + kAnswer);
        EXPECT_EQ(s.frames, (std::vector<std::string>{frameOf(70, 7), frameOf(80, 8)}));
    });
    EXPECT_TRUE(log->contains("line1: Request already active"));

    // A line without the word gets no answer and leaves no trace.
    ASSERT_TRUE(system.request("REQUES\x03"));
    runFor(loop, 200ms);
    EXPECT_TRUE(log->contains("line1: Invalid data on request channel: REQUES"));
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.answers.size(); }), 8u);
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 9);
}

TEST_F(LogopakLine, ALabelNotAcknowledgedInTimeFailsAndKeepsItsNumber)
{
    system.dataAnswer = DataAnswer::Silent;
    LogopakTimings timings = fast();
    timings.requestTimeout = 1s;
    start(system.entry(), timings);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.requestsLost == 1; }))
        << "the time-out aborts the request connection";
    EXPECT_TRUE(log->contains("line1: Request error 0"));
    ASSERT_TRUE(runUntil(loop, [&] { return statusEvents->texts("_status").size() == 3; }));
    EXPECT_EQ(statusEvents->texts("_status"),
              (std::vector<std::string>{"Ready", "Error", "Disconnected"}));
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 7) << "an unanswered label is not counted";
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.answers; }), "");
    // The request channel alone being down asks for no new sequence.
    runFor(loop, 500ms);
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.resets; }), 1);
    EXPECT_FALSE(device->requestFactory.protocolInstance);
    EXPECT_TRUE(device->dataFactory.protocolInstance);
}

/// The system holds the frame and applies the label although the request link went before the
/// data ACK, dropped by the system or aborted by the time-out: the number is used up all the same.
void LogopakLine::applyAfterTheRequestLinkWent(bool timedOut)
{
    system.dataAnswer = DataAnswer::Silent;
    LogopakTimings timings = fast();
    timings.requestTimeout = timedOut ? 2s : 10s;
    start(system.entry("", 0.1), timings);
    ASSERT_TRUE(connected());

    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.frames.size() == 1; }));
    if (!timedOut)
        system.dropRequest();
    ASSERT_TRUE(until([](const Seen& s) { return s.requestsLost == 1; }));
    const std::vector<std::string> lost =
        timedOut ? std::vector<std::string>{"Ready", "Error", "Disconnected"}
                 : std::vector<std::string>{"Ready", "Disconnected"};
    ASSERT_TRUE(runUntil(loop, [&] { return statusEvents->texts("_status") == lost; }));

    ASSERT_TRUE(system.ackData());
    ASSERT_TRUE(runUntil(loop, [&] { return !statusEvents->texts("_labelNo").empty(); }));
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 8);
    EXPECT_EQ(log->contains("line1: But too late"), timedOut);
    // A second ACK for the same frame counts nothing.
    ASSERT_TRUE(system.ackData());
    runFor(loop, 200ms);
    EXPECT_EQ(statusEvents->texts("_labelNo"), std::vector<std::string>{"8"});
    EXPECT_EQ(statusEvents->texts("_status"), lost);
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 8);
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.answers; }), "");

    // The next label, once the line is back, carries the next number.
    system.dataAnswer = DataAnswer::Ack;
    system.dropData();
    ASSERT_TRUE(until([](const Seen& s) { return s.requestConnections == 2; }));
    ASSERT_TRUE(connected());
    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 4; }));
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.frames; }),
              (std::vector<std::string>{frameOf(70, 7), frameOf(80, 8)}));
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 9);
}

TEST_F(LogopakLine, ALabelAppliedAfterTheRequestLinkDroppedKeepsItsNumber)
{
    applyAfterTheRequestLinkWent(false);
    EXPECT_FALSE(log->contains("Request error"));
}

TEST_F(LogopakLine, ALabelAcknowledgedAfterItsTimeOutKeepsItsNumber)
{
    applyAfterTheRequestLinkWent(true);
    const std::string lines = log->text();
    EXPECT_NE(lines.find("line1: Request error 0"), std::string::npos);
    EXPECT_EQ(lines.find("Request error"), lines.rfind("Request error"))
        << "the late ACK fails nothing";
}

TEST_F(LogopakLine, ADroppedDataLinkResetsTheLineAndTheLabelIsServedAgain)
{
    system.dataAnswer = DataAnswer::Drop;
    start(system.entry());
    ASSERT_TRUE(connected());
    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.requestsLost == 1; }))
        << "the loss of the data channel aborts the request channel";
    system.dataAnswer = DataAnswer::Ack;
    ASSERT_TRUE(until([](const Seen& s) { return s.requestConnections == 2; }))
        << "the whole line reconnects after reconnectDelay";
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.resets; }), 2);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 4; }));
    system.seen.read([](const Seen& s) {
        EXPECT_EQ(s.frames, (std::vector<std::string>{frameOf(70, 7), frameOf(70, 7)}))
            << "the label that was lost is made again with its own number";
    });
    EXPECT_EQ(storedMaster().at("_labelNo").asInt(), 8);
    EXPECT_EQ(statusEvents->texts("_labelNo"), std::vector<std::string>{"8"});
}

TEST_F(LogopakLine, ARefusedChannelFailsTheSequenceUntilTheNextAttempt)
{
    for (const char* refused : {"leap", "data", "request", "reset"}) {
        SCOPED_TRACE(refused);
        log->clear();
        start(system.entry(refused, 0.2));
        ASSERT_TRUE(runUntil(loop, [&] { return log->contains("line1: Failure"); }));
        runFor(loop, 100ms);
        EXPECT_FALSE(device->leapFactory.protocolInstance);
        EXPECT_FALSE(device->dataFactory.protocolInstance);
        EXPECT_FALSE(device->requestFactory.protocolInstance);
        const std::string lines = log->text();
        EXPECT_EQ(lines.find("Failure"), lines.rfind("Failure")) << "one warning per attempt";
        ASSERT_TRUE(runUntil(loop, [&] {
            const std::string now = log->text();
            return now.find("Failure") != now.rfind("Failure");
        })) << "the next attempt follows reconnectDelay";
        device->doStopDevice();
        runFor(loop, 50ms);
        device.reset();
    }
    EXPECT_TRUE(statusEvents->events.empty()) << "no request channel was ever served";
}

TEST_F(LogopakLine, ADeviceThatGoesEndsTheResetConnectionItHolds)
{
    LogopakTimings timings = fast();
    timings.resetHold = 1500ms;
    start(system.entry(), timings);
    ASSERT_TRUE(until([](const Seen& s) { return s.resets == 1; }));
    device.reset();
    const bool ended = until([](const Seen& s) { return s.resetsEnded == 1; }, 500ms);
    if (!ended)
        runFor(loop, 2s); // the hold ends it, so that the system's threads can finish
    EXPECT_TRUE(ended) << "the reset connection outlived its device";
}

TEST_F(LogopakLine, ASequenceNotCompleteInTimeIsEndedAndTriedAgain)
{
    LogopakTimings timings = fast();
    timings.startTimeout = 60ms; // ends before the leap and data channels open
    start(system.entry("", 0.2), timings);
    ASSERT_TRUE(until([](const Seen& s) { return s.resets == 2; }));
    system.seen.read([](const Seen& s) {
        EXPECT_EQ(s.leapConnections, 0);
        EXPECT_EQ(s.requestConnections, 0);
    });
    EXPECT_FALSE(log->contains("Failure"));
}

TEST_F(LogopakLine, StopAbortsEveryChannelAndStartBeginsAgain)
{
    start(system.entry("", 0.1));
    ASSERT_TRUE(connected());
    device->stopDevice();
    ASSERT_TRUE(until([](const Seen& s) { return s.requestsLost == 1; }));
    runFor(loop, 300ms);
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
    EXPECT_EQ(system.seen.read([](const Seen& s) { return s.resets; }), 1)
        << "the loss reports of a stopped line schedule nothing";
    device->startDevice();
    ASSERT_TRUE(until([](const Seen& s) { return s.requestConnections == 2; }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Starting);
}

TEST_F(LogopakLine, ALabelWithoutPrintDataIsAnsweredAtOnce)
{
    storeMaster(R"({"master": "m1", "id": "gone", "labelSize": "bare", "_labelNo": 3,
                    "$version": "v2"})");
    start(system.entry());
    ASSERT_TRUE(connected());
    ASSERT_TRUE(system.request("REQUEST\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 4; }));
    system.seen.read([](const Seen& s) {
        EXPECT_TRUE(s.frames.empty());
        EXPECT_TRUE(s.leapCommands.empty());
    });
    EXPECT_TRUE(log->contains("line1: No prn data"));
    EXPECT_EQ(statusEvents->texts("_labelNo"), std::vector<std::string>{"3"});

    // Without an active label the request stays unanswered, and its text stays behind.
    storeMaster(R"({"master": "m1", "id": "L1", "name": "x", "_labelNo": 3, "$version": "v3"})");
    ASSERT_TRUE(system.request("REQUEST\x03"));
    runFor(loop, 200ms);
    storeMaster(R"({"master": "m1", "id": "gone", "labelSize": "bare", "_labelNo": 3,
                    "$version": "v4"})");
    ASSERT_TRUE(system.request("again\x03"));
    ASSERT_TRUE(until([](const Seen& s) { return s.answers.size() == 8; }));
}

TEST(LogopakTool, ReadsArgumentFilesAndFailsClearly)
{
    dravo::testing::TempDir dir{fs::current_path()};
    const std::string args = (fs::path(dir.path()) / "args").string();
    const std::string missing = (fs::path(dir.path()) / "none.json").string();
    std::ofstream(args) << "-c\r\n" << missing << "\n";
    EXPECT_EQ(expandArgumentFiles({"-x", "@" + args}),
              (std::vector<std::string>{"-x", "-c", missing}));
    std::ofstream(fs::path(dir.path()) / "loop") << "@" << (fs::path(dir.path()) / "loop").string();
    EXPECT_THROW(expandArgumentFiles({"@" + (fs::path(dir.path()) / "loop").string()}),
                 base::ValueError);

    bool built = false;
    const LineProductionMaker never = [&](const base::Config&, net::EventLoop&) {
        built = true;
        return LineProduction{};
    };
    std::ostringstream out, err;
    EXPECT_EQ(logopakMain({"dravo-logopak", "@" + args}, out, err, never), 1);
    EXPECT_NE(err.str().find("none.json"), std::string::npos) << err.str();
    EXPECT_EQ(logopakMain({"dravo-logopak", "-q"}, out, err, never), 2);
    EXPECT_EQ(logopakMain({"dravo-logopak", "--help"}, out, err, never), 0);
    EXPECT_NE(out.str().find("Printer Connector for LogoPak"), std::string::npos);
    EXPECT_NE(out.str().find("Config file"), std::string::npos);

    const std::string noDevices = (fs::path(dir.path()) / "bare.json").string();
    std::ofstream(noDevices) << R"({"labels": {}})";
    err.str("");
    EXPECT_EQ(logopakMain({"dravo-logopak", "-c", noDevices}, out, err, never), 1);
    EXPECT_NE(err.str().find("interfaces"), std::string::npos) << err.str();
    EXPECT_FALSE(built) << "nothing is built from a file that names no devices";
}

} // namespace
} // namespace dravo::devices::logopak
