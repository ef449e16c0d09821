#include "base/busy.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

/// The stages that the threads of a test reach, each waiting for the one it needs.
struct Stages {
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;

    void reach(int next)
    {
        {
            std::lock_guard lock(mutex);
            stage = next;
        }
        changed.notify_all();
    }
    void await(int wanted)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stage >= wanted; });
    }
};

/// `mebi` MiB taken and written, so that they are resident, not only reserved.
std::unique_ptr<char[]> holdResident(std::size_t mebi)
{
    auto held = std::make_unique<char[]>(mebi << 20);
    std::memset(held.get(), 1, mebi << 20);
    return held;
}

/// Checks until something ends the drawing, for at most `within`.
std::string firstEnd(std::chrono::seconds within = 2s)
{
    const auto until = std::chrono::steady_clock::now() + within;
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
    Stages stages; // 1: small began, 2: big took its memory, 3: small looked again
    const auto reach = [&](int next) { stages.reach(next); };
    const auto await = [&](int wanted) { stages.await(wanted); };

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

TEST(DrawingTask, DrawingsAtOnceShareABudgetAndTheOneOverItsShareEndsForNow)
{
    // Three drawings at once within a budget of 96 MiB, as requests and jobs draw in the
    // server: "big" takes 128 MiB, far below its own ceiling but beyond its share of 32; the
    // two small ones take 4 MiB each and go on.
    const label::DrawingLimits limits{.timeout = 60s, .budget = std::uint64_t{96} << 20};
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    int took = 0;
    bool bigEnded = false;
    const auto step = [&](int& count) {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    };
    const auto await = [&](const auto& done) {
        std::unique_lock lock(mutex);
        changed.wait(lock, done);
    };

    std::string small[2];
    std::string big;
    std::string bigAgain;
    const auto smallDrawing = [&](std::string& end) {
        const label::DrawingTask task(limits);
        const base::RefuseWhenBusy refusing;
        step(begun);
        await([&] { return begun == 3; });
        const auto held = holdResident(4);
        std::this_thread::sleep_for(6ms);
        end = outcome(); // its charge published
        step(took);
        await([&] { return bigEnded; });
        for (int look = 0; look < 10 && end.empty(); ++look) {
            std::this_thread::sleep_for(6ms);
            end = outcome();
        }
    };
    std::thread first(smallDrawing, std::ref(small[0]));
    std::thread second(smallDrawing, std::ref(small[1]));
    std::thread bigDrawing([&] {
        // Queued work, without a refusal scope: it ends all the same, and stays ended.
        const label::DrawingTask task(limits);
        step(begun);
        await([&] { return begun == 3 && took == 2; });
        const auto held = holdResident(128);
        try {
            // A minute at most: the refusal comes at its first look, on a loaded machine too.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < until) {
                label::checkDrawing();
                std::this_thread::sleep_for(1ms);
            }
        } catch (const base::BusyError& busy) {
            big = busy.what();
        }
        bigAgain = outcome();
        {
            std::lock_guard lock(mutex);
            bigEnded = true;
        }
        changed.notify_all();
    });
    first.join();
    second.join();
    bigDrawing.join();
    EXPECT_EQ(big, "The server is drawing too much at once right now. Try again in a moment.");
    EXPECT_EQ(bigAgain, "busy") << "a refusal caught on the way is raised again";
    EXPECT_EQ(small[0], "");
    EXPECT_EQ(small[1], "");
    EXPECT_EQ(label::drawingsHold(), 0u) << "the drawings ended, and with them their charges";
}

TEST(DrawingTask, ADrawingAloneIsHeldByItsOwnCeilingOnlyAndARestartCountsAfresh)
{
    label::DrawingTask task({.timeout = 60s, .budget = std::uint64_t{16} << 20});
    {
        const auto held = std::make_unique<char[]>(std::size_t{48} << 20);
        std::memset(held.get(), 1, std::size_t{48} << 20);
        for (int look = 0; look < 10; ++look) {
            std::this_thread::sleep_for(6ms);
            EXPECT_EQ(outcome(), "") << "alone, past the budget but within its ceiling";
        }
        EXPECT_GE(label::drawingsHold(), std::uint64_t{32} << 20) << "its charge is published";
    }
    task.restart();
    EXPECT_EQ(label::drawingsHold(), 0u);
}

TEST(DrawingTurn, RefusedWorkIsDrawnInTheOrderRefusedAndInItsTurnIsNotRefusedAgain)
{
    // A budget of 16 MiB, a small drawing that runs throughout, and three pieces of queued
    // work refused for the budget. The first in its turn takes 48 MiB, three times the
    // budget, beside the small one: it is held by its own ceiling only, as if alone, and the
    // small one is refused once it holds more than its share.
    const label::DrawingLimits limits{.timeout = 60s, .budget = std::uint64_t{16} << 20};
    Stages stages;
    const auto reach = [&](int next) { stages.reach(next); };
    const auto await = [&](int wanted) { stages.await(wanted); };
    std::vector<int> turns;

    std::string besideEnd;
    std::thread beside([&] {
        const label::DrawingTask task(limits);
        reach(1);
        await(3); // the first in its turn holds its 48 MiB
        const auto held = holdResident(12);
        besideEnd = firstEnd(60s); // at its first look, on a loaded machine too
        reach(4);
    });
    await(1);
    std::string firstLooks;
    std::string firstAfter;
    const auto queued = [&](int number) {
        const label::DrawingTurn turn(limits, {});
        {
            std::lock_guard lock(stages.mutex);
            turns.push_back(number);
        }
        if (number != 1)
            return;
        EXPECT_TRUE(label::DrawingTurn::heldHere());
        reach(2);
        await(2);
        const label::DrawingTask task(limits);
        const auto held = holdResident(48);
        for (int look = 0; look < 10 && firstLooks.empty(); ++look) {
            std::this_thread::sleep_for(6ms);
            firstLooks = outcome();
        }
        reach(3);
        await(4);
        for (int look = 0; look < 10 && firstAfter.empty(); ++look) {
            std::this_thread::sleep_for(6ms);
            firstAfter = outcome();
        }
    };
    std::thread first(queued, 1);
    await(2);
    std::thread second(queued, 2);
    while (label::DrawingTurn::waiting() != 1)
        std::this_thread::yield();
    std::thread third(queued, 3);
    while (label::DrawingTurn::waiting() != 2)
        std::this_thread::yield();
    first.join();
    second.join();
    third.join();
    beside.join();
    EXPECT_EQ(firstLooks, "") << "in its turn, past the whole budget but within its ceiling";
    EXPECT_EQ(besideEnd, "busy") << "the drawing beside it over its share is refused instead";
    EXPECT_EQ(firstAfter, "");
    EXPECT_EQ(turns, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(label::DrawingTurn::heldHere());
    EXPECT_EQ(label::DrawingTurn::waiting(), 0u);
    EXPECT_EQ(label::drawingsHold(), 0u);
}

TEST(DrawingTurn, WorkThatWaitsInLineLeavesItWhenTheServerStops)
{
    const label::DrawingLimits limits{.timeout = 60s, .budget = std::uint64_t{16} << 20};
    std::atomic<bool> stopping = false;
    std::optional<label::DrawingTurn> holder(std::in_place, limits, [] { return false; });
    std::thread waiter([&] {
        const label::DrawingTurn turn(limits, [&] { return stopping.load(); });
        EXPECT_FALSE(label::DrawingTurn::heldHere());
    });
    while (label::DrawingTurn::waiting() != 1)
        std::this_thread::yield();
    stopping = true;
    waiter.join();
    EXPECT_EQ(label::DrawingTurn::waiting(), 0u);
    holder.reset();
    const label::DrawingTurn next(limits, {});
    EXPECT_TRUE(label::DrawingTurn::heldHere()) << "the line goes on after one who left it";
}

} // namespace
