#include "net/event_loop.h"
#include "support/eventually.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;

TEST(EventLoop, RunsPostedWorkAndTimersOnItsThreadUntilStopped)
{
    net::EventLoop loop;
    struct sigaction pipe = {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN) << "a vanished peer must not end the process";
    std::vector<std::string> order;
    std::thread::id loopThread;
    loop.callLater(60ms, [&] { order.push_back("late"); });
    auto cancelled = loop.callLater(30ms, [&] { order.push_back("cancelled"); });
    loop.callLater(20ms, [&] { order.push_back("early"); });
    loop.post([&] {
        loopThread = std::this_thread::get_id();
        EXPECT_TRUE(loop.inLoopThread());
        order.push_back("posted");
        throw std::runtime_error("a failing handler does not end the loop");
    });
    cancelled->cancel();
    std::thread other([&] {
        std::this_thread::sleep_for(150ms);
        loop.post([&] { order.push_back("from other thread"); });
        loop.callLater(10ms, [&] { loop.stop(); });
    });
    loop.run();
    other.join();
    EXPECT_EQ(loopThread, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "early", "late", "from other thread"}));
    EXPECT_TRUE(loop.stopped());
    EXPECT_FALSE(loop.inLoopThread());
}

TEST(EventLoop, StopFromAnotherThreadEndsRun)
{
    net::EventLoop loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        loop.stop();
        loop.stop();
    });
    const auto start = std::chrono::steady_clock::now();
    loop.run(); // would run forever: the loop keeps itself alive without work
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, dravo::testing::patience);

    // A later run starts afresh.
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran);
}

TEST(EventLoop, AStopBeforeRunEndsThatRunAtOnceAndTheNextRunStartsAfresh)
{
    net::EventLoop loop;
    int round = 0;
    int ranIn = 0;
    std::thread([&] {
        loop.stop();
        loop.stop();
    }).join();
    EXPECT_TRUE(loop.stopped());
    loop.post([&] {
        ranIn = round;
        loop.stop();
    });
    round = 1;
    loop.run();
    EXPECT_EQ(ranIn, 0) << "the run that a stop came before runs nothing";
    EXPECT_TRUE(loop.stopped());
    round = 2;
    const auto guard = loop.callLater(60s, [&] { loop.stop(); }); // should the work be gone
    loop.run();
    guard->cancel();
    EXPECT_EQ(ranIn, 2) << "the next run starts afresh and runs the queued work";

    // A stop once the loop has stopped is the same stop: the next run starts afresh.
    loop.stop();
    loop.post([&] {
        ranIn = 3;
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(ranIn, 3);
}

TEST(EventLoop, AServersLoopThreadEndsWhenItsStopComesBeforeItRuns)
{
    // As a server's loop thread meets it: the stop may come before or after the thread has
    // entered `run`, and either way the thread ends.
    for (int i = 0; i < 200; ++i) {
        net::EventLoop loop;
        std::promise<void> ended;
        std::thread runner([&] {
            loop.run();
            ended.set_value();
        });
        loop.stop();
        const bool returned = ended.get_future().wait_for(60s) == std::future_status::ready;
        if (!returned)
            loop.stop(); // ends the run that restarted, so that the thread can be joined
        runner.join();
        ASSERT_TRUE(returned) << "a stop was lost in round " << i;
    }
}

TEST(EventLoop, TakesStopSignalsThroughTheLoop)
{
    std::vector<int> seen;
    {
        net::EventLoop loop;
        loop.onStopSignal([&](int signal) {
            EXPECT_TRUE(loop.inLoopThread());
            seen.push_back(signal);
            if (seen.size() == 1)
                std::raise(SIGINT); // a second signal while stopping is harmless
            else
                loop.stop();
        });
        // Raised before the loop runs: held until it does.
        std::raise(SIGTERM);
        loop.run();
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
    }
    // The loop is gone; a late signal no longer ends the process.
    std::raise(SIGTERM);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}
