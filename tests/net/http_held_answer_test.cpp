// Answers made whole that wait for clients who do not read them: held in memory under one
// budget, else in spool files, and sent unchanged either way.
#include "pattern_bytes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <charconv>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::InFolder;
using dravo::testing::pattern;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

/// A query number of `target` ("/big?from=5&size=9"), 0 where it is missing.
std::uint64_t number(std::string_view target, std::string_view name)
{
    const std::size_t at = target.find(std::string(name) + "=");
    std::uint64_t value = 0;
    if (at != std::string_view::npos)
        std::from_chars(target.data() + at + name.size() + 1, target.data() + target.size(), value);
    return value;
}

/// Answers every request with `size` bytes of the pattern from `from`, made whole.
void answerPattern(const std::shared_ptr<net::Exchange>& exchange)
{
    const std::string& target = exchange->request().target;
    net::HttpResponse response;
    response.headers.add("Content-Type", "application/octet-stream");
    response.body = pattern(number(target, "from"), number(target, "size"));
    exchange->respond(std::move(response));
}

std::string ask(std::string_view method, std::uint64_t from, std::uint64_t size)
{
    return std::string(method) + " /big?from=" + std::to_string(from) +
           "&size=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
}

/// A client that reads nothing until told to: its small receive buffer leaves most of the answer
/// with the server.
std::unique_ptr<RawClient> stalledClient(std::uint16_t port)
{
    return std::make_unique<RawClient>(port, RawClient::Options{60s, 64 << 10});
}

} // namespace

TEST(HttpHeldAnswer, AnswersThatWaitStayWithinTheirMemoryThenMoveToSpoolFilesAndArriveUnchanged)
{
    InFolder folder;
    net::HttpServerOptions options;
    options.answerMemoryBytes = 24 * kMiB;
    options.spoolReserveBytes = 0;
    TestServer server(answerPattern, options);
    const std::uint64_t size = 16 * kMiB;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::uint64_t i = 0; i < 3; ++i) {
        clients.push_back(stalledClient(server.port()));
        clients.back()->send(ask("GET", i * 1000, size));
    }
    // One answer fits the memory, the others go to spool files as they come; the one in memory
    // follows once its client has taken nothing for a while, and gives its memory back.
    std::uint64_t mostInMemory = 0;
    ASSERT_TRUE(dravo::testing::eventually([&] {
        mostInMemory = std::max(mostInMemory, server.server().answersInUse());
        return server.server().answersInUse() == 0 && server.server().spoolInUse() == 3 * size;
    })) << server.server().answersInUse()
        << " in memory, " << server.server().spoolInUse() << " spooled";
    EXPECT_LE(mostInMemory, options.answerMemoryBytes);

    // Read at once, from their files, each gets its own bytes whole.
    std::vector<std::thread> readers;
    std::vector<std::string> bodies(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i)
        readers.emplace_back([&, i] { bodies[i] = clients[i]->readResponse().body; });
    for (std::thread& reader : readers)
        reader.join();
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_TRUE(bodies[i] == pattern(i * 1000, size)) << "answer " << i;
    ASSERT_TRUE(dravo::testing::eventually([&] { return server.server().spoolInUse() == 0; }));
}

TEST(HttpHeldAnswer, AGetWithNoRoomIsRefusedForNowAndOtherAnswersGoOutWhole)
{
    InFolder folder;
    net::HttpServerOptions options;
    options.answerMemoryBytes = 0;
    options.answerSpoolBytes = 8 * kMiB;
    options.spoolBytes = 8 * kMiB;
    options.spoolReserveBytes = 0;
    TestServer server(answerPattern, options);
    const std::uint64_t size = 8 * kMiB;
    auto stalled = stalledClient(server.port());
    stalled->send(ask("GET", 0, size));
    ASSERT_TRUE(dravo::testing::eventually([&] { return server.server().spoolInUse() == size; }));

    // Asked again, a GET is made again: refused in words, to be asked again in a moment.
    RawClient get(server.port());
    get.send(ask("GET", 7, size));
    const auto refused = get.readResponse();
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.head.find("Retry-After: 10\r\n"), std::string::npos) << refused.head;
    EXPECT_NE(refused.body.find("as many answers as it may"), std::string::npos) << refused.body;
    EXPECT_TRUE(get.closedByPeer());

    // A POST may have changed something: its answer goes out whole, as it is.
    RawClient post(server.port());
    post.send(ask("POST", 11, size));
    const auto posted = post.readResponse();
    EXPECT_EQ(posted.status, 200);
    EXPECT_TRUE(posted.body == pattern(11, size));
    // The spool files of answers are apart from those of request bodies: an upload still
    // has its room.
    RawClient upload(server.port());
    upload.send("POST /big?from=0&size=2 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                std::to_string(5 * kMiB) + "\r\n\r\n" + std::string(5 * kMiB, 'u'));
    EXPECT_EQ(upload.readResponse().status, 200);
    // HEAD sends no body, so nothing waits.
    RawClient head(server.port());
    head.send(ask("HEAD", 0, size));
    const auto headed = head.readResponse(true);
    EXPECT_EQ(headed.status, 200);
    EXPECT_NE(headed.head.find("Content-Length: 8388608\r\n"), std::string::npos);

    EXPECT_TRUE(stalled->readResponse().body == pattern(0, size));
    ASSERT_TRUE(dravo::testing::eventually([&] { return server.server().spoolInUse() == 0; }));
}

TEST(HttpHeldAnswer, AnAnswerTakenSlowlyMovesToItsSpoolFileWhileItIsRead)
{
    InFolder folder;
    net::HttpServerOptions options;
    options.spoolReserveBytes = 0;
    TestServer server(answerPattern, options);
    const std::uint64_t size = 16 * kMiB;
    auto slow = stalledClient(server.port());
    slow->send(ask("GET", 9, size));
    // Some 1.3 MB a second: steady, but slow enough to take longer than an answer stays in memory.
    std::string received = slow->readUntil("\r\n\r\n");
    received.clear();
    bool movedWhileRead = false;
    while (received.size() < size) {
        std::this_thread::sleep_for(50ms);
        received += slow->read(std::min<std::uint64_t>(64 << 10, size - received.size()));
        movedWhileRead = movedWhileRead || (server.server().answersInUse() == 0 &&
                                            server.server().spoolInUse() == size);
    }
    EXPECT_TRUE(movedWhileRead);
    EXPECT_TRUE(received == pattern(9, size));
    ASSERT_TRUE(dravo::testing::eventually([&] { return server.server().spoolInUse() == 0; }));
}

TEST(HttpHeldAnswer, AVisitorIsRefusedInItsOwnWordsAndTheServersOwnRequestsNeverAre)
{
    InFolder folder;
    net::HttpServerOptions options;
    // No room left: as when visitors' unread answers fill the memory and the spool files.
    options.answerMemoryBytes = 0;
    options.answerSpoolBytes = 0;
    options.spoolReserveBytes = 0;
    options.ownRequest = [](const net::HttpRequest& head) {
        return head.target.find("own=1") != std::string::npos;
    };
    // The words follow the request's fields, its language among them.
    options.refusalAnswer = [](const net::HttpRequest& head, const net::Refusal& refusal) {
        return net::HttpResponse{
            refusal.status,
            {},
            "in " + std::string(head.headers.get("Accept-Language").value_or("?"))};
    };
    TestServer server(answerPattern, options);
    const std::uint64_t size = 2 * kMiB;
    RawClient visitor(server.port());
    visitor.send("GET /big?from=0&size=" + std::to_string(size) +
                 " HTTP/1.1\r\nHost: x\r\nAccept-Language: de\r\n\r\n");
    const auto refused = visitor.readResponse();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "in de");
    // A label worker's read of a job's data goes out whole, as it was made.
    RawClient own(server.port());
    own.send("GET /big?from=3&size=" + std::to_string(size) +
             "&own=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    const auto answer = own.readResponse();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == pattern(3, size));
}
