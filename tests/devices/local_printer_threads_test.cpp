#include "fake_spooler.h"
#include "local_printer_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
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

} // namespace
} // namespace dravo::devices
