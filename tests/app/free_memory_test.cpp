#include "app/free_memory.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace dravo::app {
namespace {

// Work ends on many threads at once; releases follow on the releaser's own thread, and one
// always follows the last end, however the ends and releases met.
TEST(FreeMemoryRelease, ReleasesAfterTheLastOfManyEndsOnManyThreads)
{
    FreeMemoryRelease release(std::chrono::milliseconds(1));
    for (int round = 0; round < 20; ++round) {
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    for (int n = 0; n < 200; ++n)
                        release.workEnded();
                });
        }
        const std::size_t before = release.releases();
        release.workEnded();
        while (release.releases() <= before)
            std::this_thread::yield();
    }
}

TEST(FreeMemoryRelease, EndsWithoutWaitingForASettleThatHasNotPassed)
{
    FreeMemoryRelease release(std::chrono::hours(1));
    release.workEnded();
    // The destructor wakes the releaser from its settle and joins it.
}

} // namespace
} // namespace dravo::app
