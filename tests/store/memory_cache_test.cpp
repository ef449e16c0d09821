/*
 * Checks the cache's promises through its public calls: expiry, the naming of entries, copies on
 * read, the byte bound and use from several threads. Each test builds its own cache, so no state
 * passes between tests. Time is faked where expiry matters, and sizes are chosen so that plain
 * arithmetic tells which entries had to go.
 */
#include "store/memory_cache.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace dravo::store {
namespace {

using namespace std::chrono_literals;

// A clock that moves when the test adds to `now`. The function from fn() holds a pointer to this
// object, so the object must stay in place and outlive the cache that calls it; declaring it
// before the cache ensures that.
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
    // The limit itself counts as expired: at 9 s the entry is served, at exactly 10 s it is gone.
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
    // Naming version 6 sidesteps the cache's own version 7, so this write does not replace
    // "design" under the same namespace and key.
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
    // "0" is the oldest entry, so finding it shows that all eight fit: 8 x 1000 bytes of values
    // leave up to 250 bytes each for overhead.
    EXPECT_TRUE(cache.get("", "0")); // now the most recently used
    for (int i = 8; i < 20; ++i)
        cache.set("", std::to_string(i), kilo);
    EXPECT_LE(cache.bytes(), 10000u);
    EXPECT_FALSE(cache.get("", "1"));
    EXPECT_TRUE(cache.get("", "19"));
    EXPECT_FALSE(cache.set("", "huge", std::string(20000, 'y')));
}

TEST(MemoryCacheTest, ANamespaceBeyondAQuarterMakesRoomFromItsOwnEntries)
{
    MemoryCache cache({.maxBytes = 100000, .version = "", .clock = {}});
    for (int i = 0; i < 50; ++i)
        cache.set("sessions", std::to_string(i), std::string(100, 's'));
    // Far more than the whole cache, each entry well within it. Alone, a namespace may have
    // all of the cache.
    std::string tryOut(4000, 't');
    // 200 x 4000 bytes is eight times the bound, while the values of the sessions take 5000 bytes,
    // well under the quarter of 25000.
    for (int i = 0; i < 200; ++i)
        cache.set("", std::to_string(i), tryOut);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(cache.get("sessions", std::to_string(i))) << i;
    EXPECT_TRUE(cache.get("", "199"));
    EXPECT_FALSE(cache.get("", "100"));
    std::size_t kept = 0;
    for (int i = 0; i < 200; ++i)
        kept += cache.get("", std::to_string(i)) ? 1 : 0;
    EXPECT_GE(kept, 5u);
    // An entry larger than the share is still kept, at the cost of its own namespace first.
    EXPECT_TRUE(cache.set("", "large", std::string(40000, 'l')));
    EXPECT_TRUE(cache.get("", "large"));
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(cache.get("sessions", std::to_string(i))) << i;
    EXPECT_LE(cache.bytes(), 100000u);
    cache.flush("");
    cache.flush("sessions");
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(MemoryCacheTest, ManyThreadsAtOnce)
{
    MemoryCache cache({.maxBytes = 64 << 10, .version = "", .clock = {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread 0 at i = 14 and thread 2 at i = 0 both use key 14 of ns0, so writes,
                // reads and removals collide.
                std::string key = std::to_string((t * 7 + i) % 300);
                cache.set("ns" + std::to_string(t % 2), key, base::Json(i));
                // Another thread may remove or push out the entry between set and get, so a miss
                // is allowed here.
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
