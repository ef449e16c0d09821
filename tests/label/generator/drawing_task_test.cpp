#include "base/busy.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace dravo;
using namespace std::chrono_literals;

namespace {

/// What `checkDrawing` raised, in words: the fault's reason, "cancelled", "busy", or "" for
/// nothing.
std::string outcome()
{
    try {
        label::checkDrawing();
        return "";
    } catch (const label::DesignFault& fault) {
        return fault.report().reason;
    } catch (const label::DrawingCancelled&) {
        return "cancelled";
    } catch (const base::BusyError&) {
        return "busy";
    }
}

/// Checks until something ends the drawing, for at most two seconds.
std::string firstEnd()
{
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        if (std::string end = outcome(); !end.empty())
            return end;
        std::this_thread::sleep_for(1ms);
    }
    return "";
}

TEST(DrawingTask, EndsADrawingAtItsDeadlineItsMemoryCeilingOrItsCallerGone)
{
    EXPECT_EQ(outcome(), "") << "no task, no limit";
    {
        const label::DrawingTask task({.timeout = 50ms});
        EXPECT_EQ(outcome(), "");
        EXPECT_EQ(firstEnd(), "drawing took longer than 0.05 s, the limit drawing.timeout: draw "
                              "fewer labels at once");
    }
    {
        const label::DrawingTask task({.timeout = 10s, .maxMemory = std::uint64_t{32} << 20});
        const std::size_t size = std::size_t{96} << 20;
        const std::unique_ptr<char[]> held(new char[size]);
        std::memset(held.get(), 1, size); // resident, not only reserved
        EXPECT_EQ(firstEnd(), "drawing needed more than 32 MiB, the limit drawing.maxMemory: draw "
                              "fewer or smaller labels at once");
    }
    {
        bool gone = false;
        const label::DrawingTask task({.timeout = 10s}, [&] { return gone; });
        EXPECT_EQ(outcome(), "");
        gone = true;
        EXPECT_EQ(firstEnd(), "cancelled");
    }
    EXPECT_EQ(outcome(), "") << "the tasks ended with their scopes";
}

TEST(DrawingTask, AnInnerTaskLeavesTheOuterInChargeAndAKeptRefusalIsRaisedAgain)
{
    {
        const label::DrawingTask outer({.timeout = 50ms});
        {
            const label::DrawingTask inner({.timeout = 10s, .timeoutKey = "drawing.jobTimeout"});
            EXPECT_EQ(label::DrawingTask::current(), &outer);
            EXPECT_NE(firstEnd().find("the limit drawing.timeout"), std::string::npos);
        }
        EXPECT_EQ(label::DrawingTask::current(), &outer);
    }
    EXPECT_EQ(label::DrawingTask::current(), nullptr);

    const label::DrawingTask other({.timeout = 10s});
    const base::RefuseWhenBusy refusing;
    try {
        base::RefuseWhenBusy::refuse(base::BusyError("all in use"));
    } catch (const base::BusyError&) {
        // a field that goes on without its value
    }
    EXPECT_EQ(outcome(), "busy") << "the refusal a field swallowed ends the drawing";
}

TEST(DrawingTask, TwoDrawingsAtOnceAreEachChargedForTheirOwnMemoryOnly)
{
    // Two drawings of one process at once, as requests draw in the server: "small" takes
    // nothing, "big" takes 64 MiB, more than its ceiling of 32.
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0; // 1: small began, 2: big took its memory, 3: small looked again
    const auto reach = [&](int next) {
        {
            std::lock_guard lock(mutex);
            stage = next;
        }
        changed.notify_all();
    };
    const auto await = [&](int wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stage >= wanted; });
    };

    std::string small;
    std::string big;
    std::thread smallDrawing([&] {
        const label::DrawingTask task({.timeout = 60s, .maxMemory = std::uint64_t{16} << 20});
        reach(1);
        await(2);
        // Each look at the memory comes at least a few milliseconds after the last.
        for (int look = 0; look < 10 && small.empty(); ++look) {
            std::this_thread::sleep_for(6ms);
            small = outcome();
        }
        reach(3);
    });
    std::thread bigDrawing([&] {
        await(1);
        const label::DrawingTask task({.timeout = 60s, .maxMemory = std::uint64_t{32} << 20});
        const std::size_t size = std::size_t{64} << 20;
        const std::unique_ptr<char[]> held(new char[size]);
        std::memset(held.get(), 1, size);
        reach(2);
        await(3);
        big = firstEnd();
    });
    smallDrawing.join();
    bigDrawing.join();
    EXPECT_EQ(small, "") << "nothing to charge the drawing that took nothing with";
    EXPECT_EQ(big, "drawing needed more than 32 MiB, the limit drawing.maxMemory: draw fewer or "
                   "smaller labels at once");
}

} // namespace
