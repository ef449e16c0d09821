// The budget that answers made in pieces share: asks wait in line and are granted in turn as
// bytes come back, a cancelled ask never runs, threads take and give at once, and servers that
// share it keep within it while a client that stops reading lets go of its share.
#include "net/send_budget.h"
#include "pattern_bytes.h"
#include "test_server.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::pattern;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

constexpr std::size_t kMiB = 1 << 20;

/// Grants in the order they came, their leases kept until the test drops them.
struct Grants {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, net::SendLease>> leases;

    net::SendBudget::Granted to(int who)
    {
        return [this, who](net::SendLease lease) {
            std::lock_guard lock(mutex);
            leases.emplace_back(who, std::move(lease));
            changed.notify_all();
        };
    }
    std::vector<int> order()
    {
        std::lock_guard lock(mutex);
        std::vector<int> who;
        for (const auto& [w, lease] : leases)
            who.push_back(w);
        return who;
    }
    void drop(int who)
    {
        net::SendLease gone;
        {
            std::lock_guard lock(mutex);
            for (auto& [w, lease] : leases)
                if (w == who)
                    gone = std::move(lease);
        }
    }
};

/// Makes its pieces on a pool of its own; notes the most the budget held when it was asked.
class PatternSource final : public net::BodySource {
public:
    PatternSource(std::uint64_t size, std::shared_ptr<net::SendBudget> budget)
        : size_(size), budget_(std::move(budget))
    {
    }

    std::uint64_t size() const override { return size_; }

    void next(std::uint64_t offset, std::size_t most, Done done) override
    {
        std::uint64_t used = budget_->used(), seen = mostUsed.load();
        while (used > seen && !mostUsed.compare_exchange_weak(seen, used)) {
        }
        pool_.post([this, offset, most, done = std::move(done)] {
            done(pattern(offset, std::min<std::uint64_t>(most, size_ - offset)));
        });
    }

    static inline std::atomic<std::uint64_t> mostUsed{0};

private:
    std::uint64_t size_;
    std::shared_ptr<net::SendBudget> budget_;
    net::ThreadPool pool_{1, "pieces"};
};

/// Answers every request with a fresh source of `size` bytes.
TestServer::Handler pieces(std::uint64_t size, std::shared_ptr<net::SendBudget> budget)
{
    return [size, budget](const std::shared_ptr<net::Exchange>& exchange) {
        net::HttpResponse response;
        response.source = std::make_shared<PatternSource>(size, budget);
        exchange->respond(std::move(response));
    };
}

void waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

} // namespace

TEST(SendBudget, GrantsInTurnAndNeverLetsALaterAskPass)
{
    auto budget = net::SendBudget::make(3);
    Grants grants;
    budget->take(2, grants.to(1));
    budget->take(2, grants.to(2));
    budget->take(1, grants.to(3)); // would fit, but 2 waits before it
    EXPECT_FALSE(budget->tryTake(1));
    EXPECT_EQ(grants.order(), std::vector<int>{1});
    EXPECT_EQ(budget->waiting(), 2u);

    grants.drop(1);
    EXPECT_EQ(grants.order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(budget->used(), 3u);
    grants.drop(2);
    grants.drop(3);
    EXPECT_EQ(budget->used(), 0u);
    // An ask above the whole budget is cut to it, so that it is not kept waiting for ever.
    net::SendLease whole = budget->tryTake(10);
    EXPECT_EQ(whole.bytes(), 3u);
}

TEST(SendBudget, ACancelledAskNeverRunsAndLetsThoseBehindItOn)
{
    auto budget = net::SendBudget::make(4);
    Grants grants;
    net::SendLease held = budget->tryTake(3);
    const std::uint64_t blocker = budget->take(2, grants.to(1));
    budget->take(1, grants.to(2));
    EXPECT_TRUE(grants.order().empty());
    EXPECT_TRUE(budget->cancel(blocker));
    EXPECT_EQ(grants.order(), std::vector<int>{2});
    held.reset();
    EXPECT_EQ(grants.order(), std::vector<int>{2});
    EXPECT_FALSE(budget->cancel(blocker));
    grants.drop(2);
    EXPECT_EQ(budget->used(), 0u);
}

TEST(SendBudget, ThreadsTakeAndGiveAtOnceWithinTheLimit)
{
    constexpr int kThreads = 4, kAsks = 2000;
    constexpr std::uint64_t kLimit = 5;
    auto budget = net::SendBudget::make(kLimit);
    std::atomic<int> granted{0};
    std::atomic<std::uint64_t> held{0}, mostHeld{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mutex mutex;
            std::condition_variable changed;
            for (int i = 0; i < kAsks; ++i) {
                net::SendLease mine;
                const std::uint64_t bytes = 1 + (i + t) % 3;
                budget->take(bytes, [&](net::SendLease lease) {
                    std::lock_guard lock(mutex);
                    mine = std::move(lease);
                    changed.notify_all();
                });
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return bool(mine); });
                }
                const std::uint64_t now = held += mine.bytes();
                for (std::uint64_t seen = mostHeld; now > seen;)
                    mostHeld.compare_exchange_weak(seen, now);
                held -= mine.bytes();
                net::SendLease done;
                {
                    std::lock_guard lock(mutex);
                    done = std::move(mine);
                }
                done.reset(); // outside the lock: it may grant another thread's ask
                ++granted;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(granted.load(), kThreads * kAsks);
    EXPECT_LE(mostHeld.load(), kLimit);
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_EQ(budget->waiting(), 0u);
}

TEST(SendBudget, ServersThatShareItKeepWithinItAndASilentClientLetsGo)
{
    // Two servers, each on a loop thread of its own, and four downloads from each at once.
    constexpr std::uint64_t kLimit = 3 * kMiB, kSize = 24 * kMiB + 77;
    auto budget = net::SendBudget::make(kLimit);
    net::HttpServerOptions options;
    options.pieceBudget = budget;
    TestServer one(pieces(kSize, budget), options), two(pieces(kSize, budget), options);

    // A client that reads nothing holds its share only until it has rested.
    RawClient silent(one.port(), RawClient::Options{60s, 64 << 10});
    silent.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head = silent.readUntil("\r\n\r\n");
    ASSERT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
    waitFor([&] { return budget->used() > 0; });
    waitFor([&] { return budget->used() == 0; });
    EXPECT_EQ(budget->used(), 0u) << "a client that reads nothing keeps its share";

    std::vector<std::thread> clients;
    std::atomic<int> whole{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            RawClient client((i % 2 ? one : two).port(), 60s);
            client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            client.readUntil("\r\n\r\n");
            if (client.read(kSize) == pattern(0, kSize))
                ++whole;
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(whole.load(), 8);
    EXPECT_LE(PatternSource::mostUsed.load(), kLimit);
    // The silent client was only waiting: it reads its body whole, made again where it stopped.
    EXPECT_TRUE(silent.read(kSize) == pattern(0, kSize));
    waitFor([&] { return budget->used() == 0; });
    EXPECT_EQ(budget->used(), 0u);
}
