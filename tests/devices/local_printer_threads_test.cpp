#include "fake_spooler.h"
#include "local_printer_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace dravo::devices {
namespace {

// Jobs stored on two threads print there while the device's own look at its waiting jobs runs
// on a third: each job goes to the queue once and ends "Printed" once the queue starts.
TEST(LocalPrinterThreads, JobsStoredOnTwoThreadsWhileWaitingJobsAreLookedAtPrintOnceEach)
{
    testing::FakeSpooler fake;
    fake.add("Zebra ZT410", 203, 203);
    fake.stopped = true;
    testing::LocalPrinterServer server(fake);
    auto printer = server.registered("Zebra ZT410@");
    const std::string target = printer->printers().at(0).first;

    constexpr int kEach = 6;
    std::vector<std::string> ids[2];
    std::atomic<bool> storing = true;
    std::thread looking([&] {
        while (storing)
            printer->recheck();
    });
    {
        std::jthread first([&] {
            for (int i = 0; i < kEach; ++i)
                ids[0].push_back(server.queue(target, 1));
        });
        std::jthread second([&] {
            for (int i = 0; i < kEach; ++i)
                ids[1].push_back(server.queue(target, 1));
        });
    }
    storing = false;
    looking.join();
    EXPECT_EQ(printer->waitingJobs(), 2u * kEach);

    {
        std::lock_guard lock(fake.mutex);
        fake.stopped = false;
    }
    printer->recheck();
    for (const auto& stored : ids)
        for (const std::string& id : stored)
            EXPECT_EQ(server.status(id), "Printed") << id;
    EXPECT_EQ(printer->waitingJobs(), 0u);
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.submitted.size(), 2u * kEach);
}

// A scheduler that does not answer holds at most `kWaitingCallers` storing threads: the jobs
// stored on further threads go to the device's own thread at once, and every job prints once
// when the scheduler answers.
TEST(LocalPrinterThreads, AHungSchedulerHoldsFewCallersAndTheOthersJobsPrintOnTheDevicesThread)
{
    testing::FakeSpooler fake;
    fake.add("Zebra ZT410", 203, 203);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool hung = false;
    fake.onFind = [&] {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return !hung; });
        --inside;
    };
    testing::LocalPrinterServer server(fake);
    auto printer = server.registered("Zebra ZT410@");
    const std::string target = printer->printers().at(0).first;
    const auto waitUntilInside = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside == count; });
    };

    {
        std::lock_guard lock(mutex);
        hung = true;
    }
    std::vector<std::future<std::string>> held;
    for (int i = 0; i < LocalPrinter::kWaitingCallers; ++i)
        held.push_back(std::async(std::launch::async, [&] { return server.queue(target, 1); }));
    ASSERT_TRUE(waitUntilInside(LocalPrinter::kWaitingCallers));
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(std::async(std::launch::async, [&] { return server.queue(target, 1); }));
    std::vector<std::string> ids;
    for (auto& other : others) {
        ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        ids.push_back(other.get());
    }
    // The device's own thread took the first of them, and waits as well.
    ASSERT_TRUE(waitUntilInside(LocalPrinter::kWaitingCallers + 1));
    {
        std::lock_guard lock(mutex);
        hung = false;
    }
    changed.notify_all();
    for (auto& one : held)
        ids.push_back(one.get());
    for (const std::string& id : ids) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.status(id) != "Printed" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server.status(id), "Printed") << id;
    }
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.submitted.size(), ids.size());
}

} // namespace
} // namespace dravo::devices
