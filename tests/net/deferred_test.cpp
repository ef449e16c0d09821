/*
 * Checks that a deferred result runs its callbacks on the event loop's thread, keeps its first
 * outcome and can be cancelled while unfinished. Each test sets up its callbacks, then runs the
 * loop on its own thread until one of the posted or attached functions stops it. The lambdas
 * capture locals by reference, which works because the loop has returned before those locals go.
 */
#include "net/deferred.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace dravo;
using namespace std::chrono_literals;

TEST(Deferred, RunsCallbacksInOrderAndAtOnceWhenAlreadyComplete)
{
    net::EventLoop loop;
    net::Deferred<int> d(loop);
    std::vector<std::string> seen;
    d.then([&](int v) { seen.push_back("first " + std::to_string(v)); });
    d.then([&](int) { throw std::runtime_error("a failing callback does not stop the others"); });
    d.then([&](int v) { seen.push_back("second " + std::to_string(v)); });
    loop.post([&] {
        d.resolve(7);
        d.resolve(8); // the first outcome stays
        d.then([&](int v) { seen.push_back("late " + std::to_string(v)); });
        // This code already runs on the loop, so resolve has called the callbacks before
        // returning: first, second and late make three.
        EXPECT_EQ(seen.size(), 3u) << "a callback added after completion runs at once";
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"first 7", "second 7", "late 7"}));
    EXPECT_TRUE(d.done());
    EXPECT_FALSE(d.cancelled());
}

TEST(Deferred, CompletesOnTheLoopThreadWhenResolvedElsewhere)
{
    net::EventLoop loop;
    net::Deferred<std::string> d(loop);
    std::thread::id ranOn;
    d.then([&](const std::string&) {
        ranOn = std::this_thread::get_id();
        loop.stop();
    });
    std::thread worker([&] {
        d.resolve("done");
        EXPECT_FALSE(d.done()) << "completion waits for the loop";
    });
    // Joining before the loop runs guarantees that the worker's check sees a result still waiting
    // for completion.
    worker.join();
    loop.run();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Deferred, CancelRunsTheCancellerAndFailsAtOnceButSparesACompleteResult)
{
    net::EventLoop loop;
    net::Deferred<int> running(loop);
    net::Deferred<int> finished(loop);
    std::vector<std::string> seen;
    running.onCancel([&] { seen.push_back("canceller"); });
    // Two handlers are given, one for a value and one for a failure; the value handler must stay
    // silent here.
    running.then([&](int) { seen.push_back("value"); },
                 [&](std::exception_ptr e) {
                     try {
                         // An exception_ptr reveals its type only by being thrown again.
                         std::rethrow_exception(e);
                     } catch (const net::Cancelled&) {
                         seen.push_back("cancelled");
                     }
                 });
    finished.then([&](int v) { seen.push_back("finished " + std::to_string(v)); });
    loop.post([&] {
        finished.resolve(1);
        running.cancel();
        // The three are the finished value, the canceller and then the failure handler, in that
        // order.
        EXPECT_EQ(seen.size(), 3u) << "cancelling on the loop completes before it returns";
        running.resolve(2); // too late: ignored
        running.cancel();   // once only
        finished.cancel();
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"finished 1", "canceller", "cancelled"}));
    EXPECT_TRUE(running.cancelled());
    EXPECT_FALSE(finished.cancelled());
}
