// A body made in pieces while it is sent: the whole length is announced, pieces are asked for
// only as the client reads, and a source that fails cuts the body short.
#include "pattern_bytes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::pattern;
using dravo::testing::RawClient;
using dravo::testing::TempDir;
using dravo::testing::TestServer;

namespace {

constexpr std::size_t kMiB = 1 << 20;

/// Makes its pieces on a pool of its own, as the store's reads are made on worker threads.
class PatternSource final : public net::BodySource {
public:
    PatternSource(std::uint64_t size, std::uint64_t failAt = UINT64_MAX)
        : size_(size), failAt_(failAt)
    {
    }

    std::uint64_t size() const override { return size_; }

    void next(std::uint64_t offset, std::size_t most, Done done) override
    {
        ++asked;
        pool_.post([this, offset, most, done = std::move(done)] {
            if (offset >= failAt_)
                return done(std::nullopt);
            const std::size_t piece = std::min<std::uint64_t>(std::min(kMiB, most), size_ - offset);
            reached = offset + piece;
            done(pattern(offset, piece));
        });
    }

    void rest() override { ++rests; }

    std::atomic<int> asked{0};
    std::atomic<int> rests{0};
    std::atomic<std::uint64_t> reached{0}; ///< the end of the last piece made

private:
    std::uint64_t size_;
    std::uint64_t failAt_;
    net::ThreadPool pool_{1, "pieces"};
};

/// Answers "/" with the source's bytes and anything else with "after". It answers on the
/// server's pool, and the test asks from its own thread whether the source is gone.
struct Answers {
    explicit Answers(std::shared_ptr<PatternSource> given) : source(std::move(given)) {}

    std::shared_ptr<PatternSource> source;

    void operator()(const std::shared_ptr<net::Exchange>& exchange)
    {
        if (exchange->request().target != "/")
            return dravo::testing::respondText(exchange, "after");
        net::HttpResponse response;
        response.headers.add("Content-Type", "application/octet-stream");
        {
            const std::lock_guard lock(mutex_);
            given_ = source;
        }
        response.source = std::move(source);
        exchange->respond(std::move(response));
    }
    /// True once the source handed out has been let go (or none was).
    bool sourceGone() const
    {
        const std::lock_guard lock(mutex_);
        return given_.expired();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<PatternSource> given_;
};

std::string head(RawClient& client)
{
    return client.readUntil("\r\n\r\n");
}

/// Waits until the source has been asked for no new piece for a while: the server holds what
/// it will hold for a client that reads nothing.
void untilStill(const PatternSource& source)
{
    int asked = -1;
    for (int still = 0; still < 5; std::this_thread::sleep_for(100ms))
        still = std::exchange(asked, source.asked.load()) == asked ? still + 1 : 0;
}

} // namespace

TEST(HttpBodySource, SendsTheWholeLengthUnchunkedAndKeepsTheConnection)
{
    const std::uint64_t size = 24 * kMiB + 123;
    Answers answers{std::make_shared<PatternSource>(size)};
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { answers(e); });
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string fields = head(client);
    EXPECT_NE(fields.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_EQ(fields.find("Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(fields.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(client.read(size) == pattern(0, size));
    // The connection goes on with the next request once the body is out.
    client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(client.readUntil("after").find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_TRUE(answers.sourceGone());
}

TEST(HttpBodySource, AnswersHeadWithTheLengthAndMakesNoPiece)
{
    auto source = std::make_shared<PatternSource>(9 * kMiB);
    PatternSource& made = *source;
    Answers answers{std::move(source)};
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { answers(e); });
    RawClient client(server.port());
    client.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(head(client).find("Content-Length: " + std::to_string(9 * kMiB) + "\r\n"),
              std::string::npos);
    client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string next = client.readUntil("after");
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next.substr(0, 100);
    EXPECT_EQ(made.asked.load(), 0);
}

TEST(HttpBodySource, AsksForPiecesOnlyAsTheClientReads)
{
    const std::uint64_t size = 256 * kMiB;
    auto source = std::make_shared<PatternSource>(size);
    PatternSource& made = *source;
    Answers answers{std::move(source)};
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { answers(e); });
    RawClient client(server.port(), RawClient::Options{30s, 256 << 10});
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    head(client);
    untilStill(made);
    // What the kernel's buffers take, and a few pieces: never the whole body.
    EXPECT_LT(made.reached.load(), 48 * kMiB);
    // While the client takes nothing, the source may let go of what it keeps for the next piece.
    dravo::testing::eventually([&] { return made.rests > 0; });
    EXPECT_GE(made.rests.load(), 1);
    // Once the client reads again, the rest follows, unchanged.
    for (std::uint64_t at = 0; at < size; at += 16 * kMiB)
        ASSERT_TRUE(client.read(16 * kMiB) == pattern(at, 16 * kMiB)) << "at " << at;
}

TEST(HttpBodySource, EndsShortWhenTheSourceFailsOrTheClientLeaves)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        Answers answers{std::make_shared<PatternSource>(32 * kMiB, 8 * kMiB)};
        std::unique_ptr<TempDir> dir;
        std::string description = "tcp:0:interface=127.0.0.1";
        if (tls) {
            dir = std::make_unique<TempDir>();
            const std::string key = *dir / "key.pem", cert = *dir / "cert.pem";
            int status = -1;
            dravo::testing::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
                                       "-subj /CN=127.0.0.1 -keyout " +
                                           key + " -out " + cert + " 2>&1",
                                       &status);
            ASSERT_EQ(status, 0);
            description = "ssl:0:privateKey=" + key + ":certKey=" + cert + ":interface=127.0.0.1";
        }
        TestServer server([&](const std::shared_ptr<net::Exchange>& e) { answers(e); }, {}, 4,
                          description);
        // The client sees the announced length, then fewer bytes and the end of the connection.
        int status = -1;
        const std::string report = dravo::testing::runCommand(
            std::string("curl -sS -k -o /dev/null -w '%{http_code} %{size_download}' ") +
                (tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.port()) +
                "/ 2>/dev/null",
            &status);
        EXPECT_EQ(report, "200 " + std::to_string(8 * kMiB));
        EXPECT_EQ(status, 18) << "curl: partial file";
        EXPECT_TRUE(answers.sourceGone());
    }
    // A client that leaves half way lets its source go.
    Answers answers{std::make_shared<PatternSource>(256 * kMiB)};
    TestServer server([&](const std::shared_ptr<net::Exchange>& e) { answers(e); });
    {
        RawClient client(server.port());
        client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.read(4 * kMiB).size(), 4 * kMiB);
    }
    dravo::testing::eventually([&] { return answers.sourceGone(); });
    EXPECT_TRUE(answers.sourceGone());
}
