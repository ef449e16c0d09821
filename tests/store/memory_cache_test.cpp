#include "store/memory_cache.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace dravo::store {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    MemoryCache::Clock fn()
    {
        return [this] { return now; };
    }
};

TEST(MemoryCacheTest, EntriesExpireAfterTheirTime)
{
    FakeClock clock;
    MemoryCache cache({.maxBytes = 1 << 20, .version = "", .clock = clock.fn()});
    cache.set("s", "short", base::Json(1), 10s);
    cache.set("s", "forever", base::Json(2));
    clock.now += 9s;
    EXPECT_TRUE(cache.get("s", "short"));
    clock.now += 1s;
    EXPECT_FALSE(cache.get("s", "short"));
    EXPECT_EQ(cache.size(), 1u); // the expired entry went on the read
    clock.now += 1000h;
    EXPECT_TRUE(cache.get("s", "forever"));
}

TEST(MemoryCacheTest, NamespaceVersionAndKeyNameAnEntry)
{
    MemoryCache cache({.maxBytes = 1 << 20, .version = "7", .clock = {}});
    cache.set("tryout", "k", base::Json("design"));
    cache.set("signon", "k", std::string("code"));
    cache.set("tryout", "k", base::Json("old"), 0s, "6");

    CacheSpace tryout(cache, "tryout");
    CacheSpace signon(cache, "signon");
    EXPECT_EQ(tryout.json("k"), base::Json("design"));
    EXPECT_EQ(signon.bytes("k"), "code");
    EXPECT_FALSE(signon.json("k")); // bytes are not JSON
    EXPECT_FALSE(cache.get("", "k"));
    EXPECT_EQ(std::get<base::Json>(*cache.get("tryout", "k", "6")), base::Json("old"));

    EXPECT_TRUE(tryout.remove("k"));
    EXPECT_FALSE(tryout.remove("k"));
    EXPECT_TRUE(signon.bytes("k"));
    cache.flush("signon");
    EXPECT_FALSE(signon.bytes("k"));
    EXPECT_EQ(cache.size(), 1u);
    cache.flushAll();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(MemoryCacheTest, ReadersGetACopy)
{
    MemoryCache cache;
    cache.set("", "k", base::parseJson(R"({"n": 1})"));
    auto first = cache.get("", "k");
    std::get<base::Json>(*first)["n"] = 2;
    EXPECT_EQ(std::get<base::Json>(*cache.get("", "k"))["n"], base::Json(1));
}

TEST(MemoryCacheTest, StaysWithinItsBoundDroppingTheLeastRecentlyUsed)
{
    MemoryCache cache({.maxBytes = 10000, .version = "", .clock = {}});
    std::string kilo(1000, 'x');
    for (int i = 0; i < 8; ++i)
        cache.set("", std::to_string(i), kilo);
    EXPECT_TRUE(cache.get("", "0")); // now the most recently used
    for (int i = 8; i < 20; ++i)
        cache.set("", std::to_string(i), kilo);
    EXPECT_LE(cache.bytes(), 10000u);
    EXPECT_FALSE(cache.get("", "1"));
    EXPECT_TRUE(cache.get("", "19"));
    EXPECT_FALSE(cache.set("", "huge", std::string(20000, 'y')));
}

TEST(MemoryCacheTest, ManyThreadsAtOnce)
{
    MemoryCache cache({.maxBytes = 64 << 10, .version = "", .clock = {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string key = std::to_string((t * 7 + i) % 300);
                cache.set("ns" + std::to_string(t % 2), key, base::Json(i));
                if (auto v = cache.get("ns" + std::to_string(t % 2), key)) {
                    EXPECT_TRUE(std::get<base::Json>(*v).isInt());
                }
                if (i % 50 == 0)
                    cache.remove("ns0", key);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(cache.bytes(), 64u << 10);
}

} // namespace
} // namespace dravo::store
