#include "net/thread_pool.h"
#include "support/eventually.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <set>

using namespace dravo;
using namespace std::chrono_literals;

TEST(ThreadPool, RunsWorkConcurrentlyOnItsThreads)
{
    net::ThreadPool pool(10, "t");
    EXPECT_EQ(pool.size(), 10u);
    // Ten tasks that each wait for all the others can finish only on ten threads at once.
    std::atomic<int> arrived{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 10; ++i) {
        auto task = std::make_shared<std::packaged_task<void()>>([&] {
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + dravo::testing::patience;
            while (arrived < 10 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        done.push_back(task->get_future());
        pool.post([task] { (*task)(); });
    }
    for (auto& f : done)
        f.get();
    EXPECT_EQ(arrived, 10);
    EXPECT_EQ(threads.size(), 10u);
}

TEST(ThreadPool, SurvivesFailingWork)
{
    net::ThreadPool pool(1);
    pool.post([] { throw std::runtime_error("broken"); });
    std::promise<int> result;
    pool.post([&] { result.set_value(7); });
    EXPECT_EQ(result.get_future().get(), 7);
}

TEST(ThreadPool, StopFinishesCurrentWorkAndDropsTheRest)
{
    net::ThreadPool pool(1);
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<bool> laterRan{false};
    pool.post([&] {
        started.set_value();
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    auto dropped = std::make_shared<int>(0);
    pool.post([&, dropped] { laterRan = true; });
    started.get_future().wait();
    pool.stop();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(dropped.use_count(), 1) << "dropped work must be destroyed by stop";
    EXPECT_FALSE(pool.post([] {}));
    pool.stop(); // again: nothing happens
}
