// The Uhlmann line adapter against a scripted line server on loopback, with its provisioning
// calls served by the real provisioning service over master records in a fresh database.
// Whatever the line server does, every request is answered once on its own connection or not
// at all, and its values reach the master.

#include "../production/master_server.h"
#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "devices/uhlmann/uhlmann_factory.h"
#include "net/thread_pool.h"
#include "production/provisioning.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dravo::devices::uhlmann {
namespace {

using namespace std::chrono_literals;
using base::Json;
using dravo::testing::freeLoopbackPort;

const char* kMainDesign = R"([{"type": "#Label", "form": {}},
  {"type": "sublabel", "form": {"sublabel": {"xPath": "variant", "prompt": "Item",
                                             "mapping": {"A": "P"}}}}])";
const char* kLabel = R"([{"type": "#Label", "form": {"label_page_format": "mm",
    "label_page_width": "60", "label_page_height": "40"}},
  {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "batch", "value": ""}}}])";

const std::string kLogin = "<MSG DEV=\"L7\" ID=\"1\" TYPE=\"REQ\"> </MSG>\r";

std::string answer(const std::string& id, int status, const std::string& text)
{
    return "<MSG DEV=\"L7\" ID=\"" + id + "\" TYPE=\"ACK\"><ReturnCode>" + std::to_string(status) +
           "</ReturnCode>" +
           (text.empty() ? "<ReturnText />" : "<ReturnText>" + text + "</ReturnText>") + "</MSG>\r";
}

std::string request(const std::string& id, const std::string& batch,
                    const std::string& master = "m1")
{
    return "XMLSET <MSG DEV=\"LS1\" ID=\"" + id + "\" TYPE=\"REQ\"><BATCHNO>" + batch +
           "</BATCHNO><EXP>2025-01</EXP><MASTER>" + master + "</MASTER></MSG>\r";
}

/// One accepted connection of the line server, seen from the line server.
class LineLink {
public:
    explicit LineLink(int socket) : socket_(socket)
    {
        int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    /// The next frame, CR included, or "" when none is complete within `limit`.
    std::string frame(std::chrono::milliseconds limit = dravo::testing::patience)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto cr = buffer_.find('\r'); cr != std::string::npos) {
                std::string out = buffer_.substr(0, cr + 1);
                buffer_.erase(0, cr + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms || !receive(left))
                return "";
        }
    }
    /// Everything that arrives within `limit`, beside what is buffered.
    std::string quiet(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (auto left = limit; left > 0ms;
             left = std::chrono::duration_cast<std::chrono::milliseconds>(
                 end - std::chrono::steady_clock::now()))
            if (!receive(left))
                break;
        return std::exchange(buffer_, {});
    }
    /// True once the adapter has closed its side, within `limit`.
    bool closedByPeer(std::chrono::milliseconds limit = dravo::testing::patience)
    {
        quiet(limit);
        return closed_;
    }
    void send(const std::string& bytes) { dravo::testing::ScriptedPeer::send(socket_, bytes); }

private:
    bool receive(std::chrono::milliseconds limit)
    {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int socket_;
    std::string buffer_;
    bool closed_ = false;
};

/// A line server on loopback that plays one script per connection, on a port of its own
/// choosing or on `port`. The script returning closes the connection.
class LineServer {
public:
    using Script = std::function<void(LineLink& link, int index)>;

    LineServer(Script script, int connections, std::uint16_t port = 0) : script_(std::move(script))
    {
        listener_ = dravo::testing::bindLoopback(port);
        if (::listen(listener_.get(), 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = dravo::testing::boundPort(listener_.get());
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                base::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
                if (!client)
                    return;
                LineLink link(client.get());
                try {
                    script_(link, i);
                } catch (...) {
                }
                client.reset();
                ++finished;
            }
        });
    }
    ~LineServer()
    {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    /// Waits until the scripts of `count` connections have ended.
    bool waitFinished(int count, std::chrono::milliseconds limit = testing::patience)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (finished < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return finished >= count;
    }
    std::atomic<int> finished{0};

private:
    Script script_;
    base::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

/// Holds the provisioning calls of batch "slow" until opened.
struct Gate {
    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return opened; });
    }
    bool waitForCaller(std::chrono::milliseconds limit = dravo::testing::patience)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return waiting > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    int waiting = 0;
};

class GatedProvisioning : public production::DataProvisioningHandler {
public:
    explicit GatedProvisioning(Gate& gate) : gate_(gate) {}

protected:
    void post(const web::RouteArgs& args) override
    {
        if (request().get("batch") == "slow")
            gate_.pass();
        DataProvisioningHandler::post(args);
    }

private:
    Gate& gate_;
};

/// The masters' in-process server with the application's worker pool, the master "m1" and a
/// log of the adapter's lines.
class UhlmannLine : public ::testing::Test, public dravo::testing::MasterServer {
protected:
    UhlmannLine()
    {
        addDesign("MAIN", kMainDesign);
        addDesign("P", kLabel);
        addRecord("m1", R"({"main": "MAIN", "deviceId": "line1"})");
        registry.add<web::HandlerFactory>(
            "test.GatedProvisioning", [this] { return std::make_unique<GatedProvisioning>(gate); });
        app = std::make_unique<web::Application>(
            web::RouteList{{"/dataProvisioning", "test.GatedProvisioning"}}, registry, services);
        app->setExecutor([this](std::function<void()> work) { pool.post(std::move(work)); });
        base::logger("uhlmann").setLevel(base::LogLevel::Debug);
    }
    ~UhlmannLine() override
    {
        gate.open();
        if (device)
            device->stopDevice();
        device.reset();
        pool.stop();
    }

    std::string entry(std::uint16_t port, const std::string& more = "")
    {
        return fmt::format(R"({{"entryPoint": "standalone.uhlmann.UhlmannFactory",
            "lineServer": "127.0.0.1:{}", "localAddr": "", "reconnectDelay": 0.1,
            "deviceId": "L7", "provisioningUrl": "/dataProvisioning",
            "map": {{"BATCHNO": "batch", "EXP": ["expiry", "bestBefore"], "MASTER": "master"}},
            "defaults": {{"master": "none", "itemId": "A"}}{}}})",
                           port, more);
    }
    void start(std::uint16_t port, const std::string& more = "")
    {
        std::promise<std::shared_ptr<UhlmannFactory>> made;
        loop.post([&] {
            try {
                made.set_value(UhlmannFactory::make(
                    DeviceSetup{loop, config, base::parseJson(entry(port, more)), nullptr, "line1"},
                    *app));
            } catch (...) {
                made.set_exception(std::current_exception());
            }
        });
        device = made.get_future().get();
    }
    Json stored() { return base::parseJson(storedCode("m1")); }
    bool logged(std::string_view text) const { return lines->contains(text); }
    /// True when a line beginning with `message` was logged with a failure holding `cause`.
    bool failed(std::string_view message, std::string_view cause) const
    {
        for (const base::LogRecord& record : lines->records())
            if (record.message.starts_with(message) &&
                record.exception.find(cause) != std::string::npos)
                return true;
        return false;
    }

    Gate gate;
    net::ThreadPool pool{4, "worker"};
    std::shared_ptr<base::MemoryLogHandler> lines = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture{lines, "uhlmann"};
    std::shared_ptr<UhlmannFactory> device;
};

TEST_F(UhlmannLine, HoldsTheWholeDialogueByteForByte)
{
    std::vector<std::string> seen;
    LineServer server(
        [&](LineLink& link, int) {
            seen.push_back(link.frame());
            // The adapter's login answered as a line server does: not a request.
            link.send("<MSG DEV=\"LS1\" ID=\"1\" TYPE=\"ACK\"/>\r");
            link.send(request("42", "A1"));
            seen.push_back(link.frame());
            link.send("  " + request("43", "B2", "gone").insert(0, "\n") + " \n");
            seen.push_back(link.frame());
            seen.push_back(link.quiet(300ms));
        },
        1);
    start(server.port());
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(seen, (std::vector<std::string>{kLogin, answer("42", 200, "OK"),
                                              answer("43", 404, "Master not found"), ""}));

    const Json record = stored();
    EXPECT_EQ(record.at("batch").text(), "A1");
    EXPECT_EQ(record.at("expiry").text(), "2025-01");
    EXPECT_EQ(record.at("bestBefore").text(), "2025-01");
    EXPECT_EQ(record.at("itemId").text(), "A") << "the default fills the gap";
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);

    EXPECT_TRUE(logged("line1: Connected"));
    EXPECT_TRUE(logged("line1: Invalid request received <MSG DEV=\"LS1\" ID=\"1\" TYPE=\"ACK\"/>"));
    EXPECT_TRUE(logged("line1: Request fields runId=*****, batch=A1, expiry=2025-01, "
                       "bestBefore=2025-01, master=m1, itemId=A"));
    EXPECT_FALSE(logged("run-4711")) << "the run id authorises requests inside the server";
}

TEST_F(UhlmannLine, TakesMessagesSplitAndJoined)
{
    std::vector<std::string> answers;
    LineServer server(
        [&](LineLink& link, int) {
            EXPECT_EQ(link.frame(), kLogin);
            for (const char c : request("1", "S1")) { // byte by byte
                link.send(std::string(1, c));
                std::this_thread::sleep_for(1ms);
            }
            answers.push_back(link.frame());
            // Two whole requests and half a third in one write, then the rest.
            const std::string third = request("4", "S4");
            link.send(request("2", "S2") + request("3", "S3") + third.substr(0, 30));
            std::this_thread::sleep_for(50ms);
            link.send(third.substr(30));
            for (int i = 0; i < 3; ++i)
                answers.push_back(link.frame());
            answers.push_back(link.quiet(200ms));
        },
        1);
    start(server.port());
    ASSERT_TRUE(server.waitFinished(1));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], answer("1", 200, "OK"));
    std::vector<std::string> joined(answers.begin() + 1, answers.begin() + 4);
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, (std::vector<std::string>{answer("2", 200, "OK"), answer("3", 200, "OK"),
                                                answer("4", 200, "OK")}));
    EXPECT_EQ(answers[4], "") << "no request is answered twice";
    EXPECT_EQ(stored().at("batch").text(), "S4");
}

TEST_F(UhlmannLine, FaultyRequestsAreLoggedAndNotAnswered)
{
    std::string heard;
    LineServer server(
        [&](LineLink& link, int) {
            link.frame();
            link.send("xmlset <MSG ID=\"1\"/>\r"
                      "XMLSET\r"
                      "XMLSET   \r"
                      "\r"
                      "XMLSET <MSG ID=\"2\"><BATCHNO>x</MSG>\r"
                      "XMLSET <MSG><BATCHNO>x</BATCHNO></MSG>\r"
                      "XMLSET <R><BATCHNO>nomsg</BATCHNO></R>\r" +
                      request("9", "C9"));
            heard = link.frame();
            heard += link.quiet(300ms);
        },
        1);
    start(server.port());
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(heard, answer("9", 200, "OK")) << "the connection stays for the good request";
    EXPECT_TRUE(logged("line1: Invalid request received xmlset <MSG ID=\"1\"/>"));
    EXPECT_TRUE(logged("line1: Invalid request received XMLSET"));
    EXPECT_TRUE(failed("line1: Request failed: XMLSET <MSG ID=\"2\">", "mismatched tag"));
    EXPECT_TRUE(failed("line1: Request failed: XMLSET <MSG><BATCHNO>", "MSG element has no ID"));
    // A document without a message is still provisioned, but there is nothing to answer.
    EXPECT_TRUE(logged("line1: Request without MSG, not answered: XMLSET <R>"));
}

TEST_F(UhlmannLine, AnswersGoOutAsTheirCallsFinishAndOnlyOnTheirOwnConnection)
{
    std::vector<std::string> first, second;
    LineServer server(
        [&](LineLink& link, int index) {
            if (index == 0) {
                first.push_back(link.frame());
                link.send(request("5", "slow") + request("6", "fast"));
                first.push_back(link.frame()); // the fast one overtakes
                EXPECT_TRUE(gate.waitForCaller());
                return; // the link drops while request 5 is in work
            }
            second.push_back(link.frame());
            gate.open();
            // The held call completes and stores its values, but its answer belongs to the
            // connection that is gone.
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (storedCode("m1").find("slow") == std::string::npos &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(5ms);
            link.send(request("7", "after"));
            second.push_back(link.frame());
            second.push_back(link.quiet(300ms));
        },
        2);
    start(server.port());
    ASSERT_TRUE(server.waitFinished(2));
    EXPECT_EQ(first, (std::vector<std::string>{kLogin, answer("6", 200, "OK")}));
    EXPECT_EQ(second, (std::vector<std::string>{kLogin, answer("7", 200, "OK"), ""}));
    EXPECT_EQ(stored().at("batch").text(), "after");
    EXPECT_TRUE(logged("line1: Connection lost"));
}

TEST_F(UhlmannLine, AStalledFrameIsNotCarriedOverToTheNextConnection)
{
    std::vector<std::string> heard;
    LineServer server(
        [&](LineLink& link, int index) {
            heard.push_back(link.frame());
            if (index == 0) {
                // Half a request, then silence until the line server gives up on the link.
                link.send(request("8", "half").substr(0, 40));
                heard.push_back(link.quiet(300ms));
                return;
            }
            link.send(request("9", "whole"));
            heard.push_back(link.frame());
        },
        2);
    start(server.port());
    ASSERT_TRUE(server.waitFinished(2));
    EXPECT_EQ(heard, (std::vector<std::string>{kLogin, "", kLogin, answer("9", 200, "OK")}));
    EXPECT_EQ(stored().at("batch").text(), "whole");
}

TEST_F(UhlmannLine, ReachesALineServerThatStartsLater)
{
    const std::uint16_t port = freeLoopbackPort();
    start(port);
    ASSERT_TRUE(testing::eventually(
        [&] { return logged("line1: Cannot reach the line server, trying again in 0.1 s"); }));
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);

    std::string login;
    LineServer server([&](LineLink& link, int) { login = link.frame(); }, 1, port);
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(login, kLogin);
}

TEST_F(UhlmannLine, StopsAndStartsFromAnyThread)
{
    std::atomic<bool> dropped{false};
    std::string again;
    std::promise<std::shared_ptr<UhlmannFactory>> made;
    LineServer server(
        [&, running = made.get_future().share()](LineLink& link, int index) {
            link.frame();
            if (index == 0) {
                running.get()->stopDevice();
                dropped = link.closedByPeer();
                return;
            }
            again = link.frame(200ms); // nothing more after the login
        },
        2);
    start(server.port());
    made.set_value(device);
    device->startDevice(); // running: no second connection
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(
        testing::eventually([&] { return device->deviceStatus() == DeviceStatus::Stopped; }));
    std::this_thread::sleep_for(300ms); // a reconnection would have come meanwhile
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Stopped);
    EXPECT_EQ(server.finished, 1) << "a stopped device does not reconnect";

    device->startDevice();
    ASSERT_TRUE(server.waitFinished(2));
    EXPECT_EQ(again, "");
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Starting);
}

TEST_F(UhlmannLine, AnEntryWithoutALineServerMakesNoDevice)
{
    Json parms = base::parseJson(entry(1));
    parms.members().erase("lineServer");
    EXPECT_THROW(UhlmannFactory::make(DeviceSetup{loop, config, parms, nullptr, "line1"}, *app),
                 base::KeyError);
    parms.members().set("lineServer", "127.0.0.1");
    EXPECT_THROW(UhlmannFactory::make(DeviceSetup{loop, config, parms, nullptr, "line1"}, *app),
                 base::ValueError);
}

} // namespace
} // namespace dravo::devices::uhlmann
