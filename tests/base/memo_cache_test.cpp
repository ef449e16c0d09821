/*
 * Runs a bounded memo table whose get either returns a stored result or calls the given function
 * and stores what it returns. A counter inside the computing lambdas shows whether a call was
 * answered from the store, and the table's own size, weight, hits and misses are compared with it.
 * The tests go through the bound on entries, the budget of weight, eight threads on one table, and
 * results that are handed out without being stored.
 */
#include "base/memo_cache.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dravo::base {
namespace {

TEST(MemoCacheTest, KeepsResultsAndDropsTheEarliestStored)
{
    MemoCache<int, std::string> memo(2);
    int calls = 0;
    auto f = [&](int n) {
        return memo.get(n, [&] {
            ++calls;
            return std::to_string(n);
        });
    };
    EXPECT_EQ(f(1), "1");
    EXPECT_EQ(f(2), "2");
    EXPECT_EQ(f(1), "1"); // a hit does not renew 1
    EXPECT_EQ(f(3), "3"); // so 1 leaves
    EXPECT_EQ(calls, 3);
    // The table now holds 2 and 3; this hit leaves the count at three, and the next call for 1
    // computes again and drops 2.
    f(2);
    EXPECT_EQ(calls, 3);
    f(1);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(memo.hits(), 2u);
    EXPECT_EQ(memo.misses(), 4u);

    // An exception from the function reaches the caller and nothing is stored.
    EXPECT_THROW(memo.get(9, []() -> std::string { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(memo.size(), 2u);
    memo.clear();
    EXPECT_EQ(memo.size(), 0u);
    // Clearing drops the entries but leaves the counters.
    EXPECT_EQ(memo.hits(), 2u);
}

TEST(MemoCacheTest, WeighedResultsStayWithinTheirBudget)
{
    // Four results of weight 25 fill the budget of 100 long before the limit of ten entries
    // matters.
    MemoCache<int, std::string> memo(10, 100);
    int calls = 0;
    auto f = [&](int n, std::size_t weight) {
        return memo.get(
            n,
            [&] {
                ++calls;
                return std::to_string(n);
            },
            [](const std::string&) { return true; }, [&](const std::string&) { return weight; });
    };
    for (int n = 0; n < 5; ++n)
        f(n, 25); // the fifth pushes out the first
    EXPECT_EQ(memo.size(), 4u);
    EXPECT_EQ(memo.weight(), 100u);
    f(1, 25);
    EXPECT_EQ(calls, 5);
    f(0, 25);
    EXPECT_EQ(calls, 6);
    // More than a quarter of the budget is handed out and never kept.
    EXPECT_EQ(f(7, 26), "7");
    EXPECT_EQ(f(7, 26), "7");
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(memo.weight(), 100u);
    memo.clear();
    EXPECT_EQ(memo.weight(), 0u);
}

TEST(MemoCacheTest, ConcurrentCallersStayWithinTheBound)
{
    MemoCache<int, int> memo(50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                // 31 shares no factor with 200, so a thread meets all 200 keys in 200 consecutive
                // turns, four times what the table may hold.
                int k = (i * 31 + t) % 200;
                EXPECT_EQ(memo.get(k, [k] { return k * k; }), k * k);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(memo.size(), 50u);
    EXPECT_EQ(memo.hits() + memo.misses(), 40000u);
}

TEST(MemoCacheTest, KeepsNoResultDeclinedOrComputedAcrossAClear)
{
    MemoCache<int, std::string> memo(4);
    int calls = 0;
    const auto declineEmpty = [](const std::string& v) { return !v.empty(); };
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(memo.get(
                      1, [&] { return ++calls, std::string(); }, declineEmpty),
                  "");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(memo.size(), 0u);

    // A result computed while the cache is cleared stays with its caller.
    EXPECT_EQ(memo.get(2,
                       [&] {
                           // The function clears the very table that is computing it, so get
                           // cannot hold a non-recursive lock that clear takes while it computes.
                           memo.clear();
                           return std::string("old");
                       }),
              "old");
    EXPECT_EQ(memo.size(), 0u);
    EXPECT_EQ(memo.get(2, [] { return std::string("new"); }), "new");
    EXPECT_EQ(memo.get(2, [] { return std::string("other"); }), "new");
}

} // namespace
} // namespace dravo::base
