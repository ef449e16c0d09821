/*
 * Checks from a second thread that the PDF lock can be nested by its owner and is released both at
 * normal block ends and by an exception.
 */
#include "pdf/pdf_lock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace dravo::pdf {
namespace {

bool freeForAnotherThread()
{
    bool free = false;
    // The owner's own try_lock would succeed on a re-entrant mutex, so another thread must ask.
    // That thread also has to do the unlocking.
    std::thread([&] {
        free = PdfLock::mutex().try_lock();
        if (free)
            PdfLock::mutex().unlock();
    }).join();
    return free;
}

TEST(PdfLock, NestsInOneThreadAndIsFreeOnlyAfterTheOutermostBlock)
{
    {
        PdfLock outer;
        {
            PdfLock inner; // would deadlock if the lock were not re-entrant
            EXPECT_FALSE(freeForAnotherThread());
        }
        EXPECT_FALSE(freeForAnotherThread());
    }
    EXPECT_TRUE(freeForAnotherThread());
}

TEST(PdfLock, AFailingBlockFreesTheLockForAWaitingThread)
{
    std::atomic<bool> entered{false};
    // Declared outside the try block so that it can be joined after unwinding has released the
    // lock.
    std::thread waiter;
    try {
        PdfLock held;
        waiter = std::thread([&] {
            PdfLock mine;
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
        throw std::runtime_error("drawing failed");
    } catch (const std::runtime_error&) {
    }
    waiter.join();
    EXPECT_TRUE(entered);
}

} // namespace
} // namespace dravo::pdf
