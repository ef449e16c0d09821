/*
 * Two threads compete for one shared turn, to show that a wait nested in the same thread needs no
 * second turn while another thread's wait is refused. A mutex, a condition variable and two flags
 * fix the order: the first thread holds its turn until the second has tried.
 */
#include "base/busy.h"
#include "base/shared_turns.h"

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace dravo::base {
namespace {

TEST(SharedWait, TwoThreadsWaitsAreBoundAsTwoAndAThreadsNestedWaitAsOne)
{
    // The process id keeps the folders of test processes running side by side apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("turns-" + std::to_string(::getpid()));
    SharedTurns turns(folder, 1);
    shareWaits(&turns);

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool tried = false;
    std::optional<std::string> second;
    std::thread first([&] {
        const RefuseWhenBusy refusing;
        const SharedWait wait("busy");
        {
            // A wait within a wait of the same thread uses its turn.
            const SharedWait nested("busy");
        }
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return tried; });
    });
    std::thread other([&] {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }
        // With this guard in scope a wait that finds no turn throws BusyError instead of blocking;
        // blocking here would hang, as the first thread keeps its turn until tried is set.
        const RefuseWhenBusy refusing;
        try {
            const SharedWait wait("all turns are taken");
            second = "";
        } catch (const BusyError& refused) {
            second = refused.what();
        }
        std::lock_guard lock(mutex);
        tried = true;
        changed.notify_all();
    });
    first.join();
    other.join();
    EXPECT_EQ(second, "all turns are taken") << "the other thread's wait had no turn";
    {
        const RefuseWhenBusy refusing;
        EXPECT_NO_THROW(SharedWait("busy")) << "the turn was given back";
    }
    // shareWaits was given the address of a local, so it is withdrawn before turns goes out of
    // scope.
    shareWaits(nullptr);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace dravo::base
