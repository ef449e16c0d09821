#include "base/error.h"
#include "devices/timeout_lock.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace dravo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(TimeoutLock, TakesAFreeLockAndRefusesAHeldOneAfterItsTimeOut)
{
    devices::TimeoutLock lock;
    ASSERT_TRUE(lock.acquire());
    std::thread([&] { EXPECT_FALSE(lock.acquire(false)); }).join();
    const auto start = Clock::now();
    EXPECT_FALSE(lock.acquire(true, 0.25)) << "the holder itself waits like any other thread";
    EXPECT_NEAR(secondsSince(start), 0.25, 0.1);
    std::thread([&] { lock.release(); }).join(); // any thread may release
    EXPECT_TRUE(lock.acquire(false));
    lock.release();
    EXPECT_THROW(lock.release(), base::Error);
}

TEST(TimeoutLock, GuardReleasesOnlyWhatItTookOnEveryWayOut)
{
    devices::TimeoutLock lock;
    try {
        auto guard = lock.acquireTimeout(1);
        ASSERT_TRUE(guard);
        throw std::runtime_error("job failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(lock.acquire(false)) << "a block left by an exception released the lock";
    {
        const auto start = Clock::now();
        auto guard = lock.acquireTimeout(0.2);
        EXPECT_FALSE(guard);
        EXPECT_NEAR(secondsSince(start), 0.2, 0.1);
    }
    EXPECT_FALSE(lock.acquire(false)) << "a block that missed the lock must not free it";
    std::thread holder([&] {
        std::this_thread::sleep_for(150ms);
        lock.release();
    });
    {
        auto guard = lock.acquireTimeout(-1);
        EXPECT_TRUE(guard) << "-1 waits until the holder lets go";
    }
    holder.join();
    EXPECT_TRUE(lock.acquire(false));
}

TEST(TimeoutLock, RefusesTimeOutsItCannotHonour)
{
    devices::TimeoutLock lock;
    for (double bad : {-0.5, -2.0, std::nan("")})
        EXPECT_THROW(lock.acquire(true, bad), base::ValueError) << bad;
    EXPECT_THROW(lock.acquire(false, 1), base::ValueError);
    EXPECT_TRUE(lock.acquire(true, 0)) << "nothing was taken by the refused calls";
}
