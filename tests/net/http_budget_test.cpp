// What all connections share: the memory of bodies, the disk of spool files, the connections of
// one address; and a body that trickles is cut off. Refusals say why, in words.
#include "base/unique_fd.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::InFolder;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

/// Handlers that keep their exchanges, and with them the bodies, until released.
struct Holder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<net::Exchange>> held;
    std::vector<bool> mapped;

    TestServer::Handler handler()
    {
        return [this](const std::shared_ptr<net::Exchange>& exchange) {
            std::lock_guard lock(mutex);
            mapped.push_back(exchange->request().body.mapped());
            held.push_back(exchange);
            changed.notify_all();
        };
    }
    void waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, dravo::testing::patience, [&] { return held.size() >= count; }));
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex);
        for (auto& exchange : held)
            exchange->respond(net::HttpResponse{});
        held.clear();
    }
};

std::string post(std::size_t size)
{
    return "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'b');
}

/// Waits until `value()` gives `expected`, for a count the loop thread changes.
template <class F>
void eventually(F value, std::uint64_t expected)
{
    dravo::testing::eventually([&] { return value() == expected; });
    EXPECT_EQ(value(), expected);
}

/// A connection to `port` from the loopback address `from` ("127.0.0.2").
base::UniqueFd connectFrom(const char* from, std::uint16_t port)
{
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind");
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("cannot connect");
    return fd;
}

/// Whether the server has neither closed the connection of `fd` nor sent anything more on it.
bool quiet(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

/// What the server answers a GET on the connection `fd`, up to its close: "" for one closed
/// unanswered.
std::string askOn(int fd)
{
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return "";
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
}

} // namespace

TEST(HttpBudget, BodiesInMemoryShareOneBudgetThenSpoolThenAre503)
{
    InFolder folder;
    struct Case {
        const char* name;
        std::uint64_t spoolBytes;
        int thirdStatus;
        bool thirdMapped;
    };
    for (const Case& c : {Case{"spool takes it", 64u << 20, 200, true},
                          Case{"no room on disk either", 0, 503, false}}) {
        Holder holder;
        net::HttpServerOptions options;
        options.bodyMemoryBytes = 2u << 20;
        options.spoolBytes = c.spoolBytes;
        options.spoolReserveBytes = 0;
        TestServer server(holder.handler(), options);
        // Two bodies of 1 MiB take the whole budget while their requests run.
        RawClient first(server.port()), second(server.port()), third(server.port());
        first.send(post(1u << 20));
        second.send(post(1u << 20));
        holder.waitFor(2);
        EXPECT_EQ(server.server().bodyMemoryInUse(), 2u << 20) << c.name;
        third.send(post(1u << 20));
        if (c.thirdStatus == 200) {
            holder.waitFor(3);
            holder.releaseAll();
            EXPECT_EQ(third.readResponse().status, 200) << c.name;
            EXPECT_EQ(holder.mapped, (std::vector<bool>{false, false, true})) << c.name;
        } else {
            const auto refused = third.readResponse();
            EXPECT_EQ(refused.status, 503) << c.name;
            EXPECT_NE(refused.head.find("Retry-After: 10\r\n"), std::string::npos);
            EXPECT_NE(refused.body.find("too much data"), std::string::npos) << refused.body;
            EXPECT_TRUE(third.closedByPeer());
            holder.releaseAll();
        }
        EXPECT_EQ(first.readResponse().status, 200);
        // The charge goes with the last reader of each body.
        eventually([&] { return server.server().bodyMemoryInUse(); }, 0);
        eventually([&] { return server.server().spoolInUse(); }, 0);
    }
}

TEST(HttpBudget, SpoolFilesShareADiskBudgetAndLeaveTheReserve)
{
    InFolder folder;
    {
        // 6 MiB held; the next 6 MiB passes the budget.
        Holder holder;
        net::HttpServerOptions options;
        options.spoolBytes = 10u << 20;
        options.spoolReserveBytes = 0;
        TestServer server(holder.handler(), options);
        RawClient first(server.port()), second(server.port());
        first.send(post(6u << 20));
        holder.waitFor(1);
        EXPECT_EQ(server.server().spoolInUse(), 6u << 20);
        second.send(post(6u << 20));
        const auto refused = second.readResponse();
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(refused.head.find("Retry-After:"), std::string::npos);
        holder.releaseAll();
        EXPECT_EQ(first.readResponse().status, 200);
        eventually([&] { return server.server().spoolInUse(); }, 0);
    }
    // A disk with less free than the reserve takes no spool file, but bodies in memory go on.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(".", &fs), 0);
    net::HttpServerOptions options;
    options.spoolReserveBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize + (1u << 30);
    TestServer server(
        [](const std::shared_ptr<net::Exchange>& exchange) {
            dravo::testing::respondText(exchange, std::to_string(exchange->request().body.size()));
        },
        options);
    RawClient large(server.port());
    large.send(post(6u << 20));
    EXPECT_EQ(large.readResponse().status, 503);
    RawClient small(server.port());
    small.send(post(1u << 20));
    EXPECT_EQ(small.readResponse().body, std::to_string(1u << 20));
}

TEST(HttpBudget, ConnectionsOfOneAddressAreLimitedAndTheRefusalSaysWhy)
{
    net::HttpServerOptions options;
    options.maxConnectionsPerAddress = 2;
    // A connection beyond the budget is refused once it has not shown itself the server's own
    // within this time; the client waits for that far longer.
    options.ownRequestTimeout = std::chrono::seconds(1);
    TestServer server(
        [](const std::shared_ptr<net::Exchange>& exchange) {
            dravo::testing::respondText(exchange, "ok");
        },
        options);
    auto one = std::make_unique<RawClient>(server.port());
    RawClient two(server.port());
    eventually([&] { return server.server().connectionCount(); }, 2);

    RawClient three(server.port(), dravo::testing::patience);
    const std::string refused = three.readAll();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
    EXPECT_NE(refused.find("Too many connections are open from your address (at most 2)"),
              std::string::npos)
        << refused;

    // Another address has connections of its own.
    const base::UniqueFd other = connectFrom("127.0.0.2", server.port());
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::write(other.get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    char answer[16] = {};
    ASSERT_GT(::read(other.get(), answer, sizeof answer - 1), 0);
    EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 200 ")) << answer;

    // A closed connection makes room again.
    one.reset();
    eventually([&] { return server.server().connectionCount(); }, 2);
    RawClient again(server.port());
    again.send(request);
    EXPECT_EQ(again.readResponse().status, 200);
}

TEST(HttpBudget, BeyondTheBudgetTheOldestWaitingConnectionMakesRoomForAnOwnRequest)
{
    net::HttpServerOptions options;
    options.maxConnectionsPerAddress = 2;
    options.ownRequest = [](const net::HttpRequest& head) {
        return head.target.find("runId=own") != std::string::npos;
    };
    TestServer server(
        [](const std::shared_ptr<net::Exchange>& exchange) {
            dravo::testing::respondText(exchange, "ok");
        },
        options);
    RawClient one(server.port());
    RawClient two(server.port());
    eventually([&] { return server.server().connectionCount(); }, 2);
    // Two more wait beyond the budget, the older one first; both have sent half a header.
    RawClient oldest(server.port());
    oldest.send("GET / HTTP/1.1\r\n");
    eventually([&] { return server.server().connectionCount(); }, 3);
    RawClient newer(server.port());
    newer.send("GET /?runId=own HTTP/1.1\r\n");
    eventually([&] { return server.server().connectionCount(); }, 4);

    // One of the server's own still has its header read ...
    RawClient own(server.port());
    own.send("GET /?runId=own HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(own.readResponse().status, 200);
    // ... and the oldest waiting one made room for it, told why.
    const std::string refused = oldest.readAll();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
    EXPECT_NE(refused.find("Too many connections"), std::string::npos) << refused;
    // The newer one still waits and is served once its header is whole.
    newer.send("Host: x\r\n\r\n");
    EXPECT_EQ(newer.readResponse().status, 200);
}

TEST(HttpBudget, AtTheBoundAStreamMakesRoomButNoRequestBeingAnsweredNorOneOfTheServersOwn)
{
    net::HttpServerOptions options;
    options.maxConnections = 3;
    options.ownRequest = [](const net::HttpRequest& head) {
        return head.target.find("runId=own") != std::string::npos;
    };
    Holder answering;
    TestServer server(
        [&](const std::shared_ptr<net::Exchange>& exchange) {
            const std::string& target = exchange->request().target;
            if (target.starts_with("/stream")) {
                net::HttpHeaders headers;
                headers.add("Transfer-Encoding", "identity"); // as event streams are sent
                exchange->openStream(200, std::move(headers))->write("data: open\n\n");
            } else if (target == "/hold")
                answering.handler()(exchange);
            else
                dravo::testing::respondText(exchange, "ok");
        },
        options);
    auto open = [&](const std::string& target) {
        auto client = std::make_unique<RawClient>(server.port(), dravo::testing::patience);
        client->send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return client;
    };
    // The server's own stream counts among no clients' connections.
    auto own = open("/stream?runId=own");
    own->readUntil("open\n\n");

    // Three requests being answered hold the bound: another address finds no room, and none of
    // them is cut for it.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(open("/hold"));
    answering.waitFor(3);
    EXPECT_EQ(askOn(connectFrom("127.0.0.2", server.port()).get()), "");
    answering.releaseAll();
    for (auto& client : held)
        EXPECT_EQ(client->readResponse().status, 200);
    held.clear();
    eventually([&] { return server.server().connectionCount(); }, 1);

    // Three streams hold it: the oldest makes room, the others and the server's own stay open.
    for (int i = 0; i < 3; ++i) {
        held.push_back(open("/stream"));
        held.back()->readUntil("open\n\n");
    }
    EXPECT_TRUE(askOn(connectFrom("127.0.0.2", server.port()).get()).starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(held[0]->closedByPeer());
    EXPECT_TRUE(quiet(held[1]->fd()));
    EXPECT_TRUE(quiet(held[2]->fd()));
    EXPECT_TRUE(quiet(own->fd()));
}

TEST(HttpBudget, ATricklingBodyIsCutOffAndItsSpoolFileGoes)
{
    InFolder folder;
    net::HttpServerOptions options;
    options.minBodyRate = 64 << 10;
    options.minBodyRateWindow = 300ms;
    // Far beyond the tests' patience, so that only the rate can cut the trickle off in time.
    options.requestTimeout = 4 * dravo::testing::patience;
    TestServer server(
        [](const std::shared_ptr<net::Exchange>& exchange) {
            dravo::testing::respondText(exchange, std::to_string(exchange->request().body.size()));
        },
        options);

    // At the rate, with pauses shorter than a window, a body arrives whole.
    RawClient steady(server.port());
    steady.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(10 * 65536) +
                "\r\n\r\n");
    for (int i = 0; i < 10; ++i) {
        steady.send(std::string(65536, 's'));
        std::this_thread::sleep_for(100ms);
    }
    const auto whole = steady.readResponse();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, std::to_string(10 * 65536));

    // 5 MiB spooled at once, then a byte now and then: cut off, and its spool file goes.
    RawClient trickle(server.port(), dravo::testing::patience);
    trickle.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(64u << 20) +
                 "\r\n\r\n" + std::string(5u << 20, 't'));
    eventually([&] { return server.server().spoolInUse(); }, 5u << 20);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> answered{false};
    std::thread dripper([&] {
        try {
            while (!answered) {
                trickle.send("t");
                std::this_thread::sleep_for(50ms);
            }
        } catch (const std::runtime_error&) {
            // closed after its answer
        }
    });
    const std::string answer = trickle.readUntil("\r\n\r\n");
    answered = true;
    dripper.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.requestTimeout);
    eventually([&] { return server.server().spoolInUse(); }, 0);
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(HttpBudget, TheHeaderCheckAnswersBeforeAnyOfTheBodyIsRead)
{
    std::atomic<int> served{0};
    net::HttpServerOptions options;
    options.headerCheck = [](const net::HttpRequest& head) -> std::optional<net::HttpResponse> {
        if (head.target.find("key=right") != std::string::npos)
            return std::nullopt;
        net::HttpResponse refusal;
        refusal.status = 403;
        refusal.body = "no key in " + head.method + " " + head.target;
        return refusal;
    };
    options.refusalAnswer = [](const net::HttpRequest& head, const net::Refusal& refusal) {
        net::HttpResponse response;
        response.body = std::string(head.headers.get("Accept-Language").value_or("?")) + " " +
                        net::byteSize(refusal.limit);
        return response;
    };
    options.bodyLimit = [](std::string_view, std::string_view) { return 1u << 20; };
    TestServer server(
        [&](const std::shared_ptr<net::Exchange>& exchange) {
            ++served;
            dravo::testing::respondText(exchange, "taken");
        },
        options);

    // A gigabyte announced, none of it sent: the refusal comes at once.
    RawClient refused(server.port());
    refused.send("POST /up?key=wrong HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
    const auto answer = refused.readResponse();
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, "no key in POST /up?key=wrong");
    EXPECT_TRUE(refused.closedByPeer());

    RawClient taken(server.port());
    taken.send("POST /up?key=right HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(taken.readResponse().body, "taken");

    // The server's own refusals are worded by the application, with the limit.
    RawClient large(server.port());
    large.send("POST /up?key=right HTTP/1.1\r\nHost: x\r\nAccept-Language: de\r\n"
               "Content-Length: 2000000\r\n\r\n");
    const auto tooLarge = large.readResponse();
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.body, "de 1 MiB");
    EXPECT_EQ(served, 1);
}

TEST(HttpBudget, LimitsAreWrittenAsPeopleReadThem)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {64u << 10, "64 KiB"}, {1u << 20, "1 MiB"},   {256u << 20, "256 MiB"},
        {1u << 30, "1 GiB"},   {3u << 19, "1.5 MiB"}, {700, "700 bytes"},
        {1, "1 byte"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(net::byteSize(bytes), text);
}
