// Jobs on a connection of their own, against scripted printers on loopback that acknowledge,
// refuse, stall, split their answers and drop the link: a job is reported as sent only when all of
// it went out, and no job is sent twice.

#include "devices/lpr/hand_over.h"
#include "devices/lpr/job_protocols.h"
#include "devices/lpr/job_sender.h"
#include "net/event_loop.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace dravo::devices::lpr {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using dravo::testing::ScriptedPeer;

/// An event loop on a thread of its own, for the job's blocking calls.
class LoopThread {
public:
    LoopThread() : thread_([this] { loop.run(); }) {}
    ~LoopThread()
    {
        loop.stop();
        thread_.join();
    }
    net::EventLoop loop;

private:
    std::thread thread_;
};

net::TcpTarget loopback(std::uint16_t port)
{
    return {"127.0.0.1", port, std::nullopt, 5s};
}

/// Reads one chunk of whatever the sender has written; empty once it closed.
std::string readSome(int s)
{
    char buffer[65536];
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

/// Reads exactly `size` bytes, or fewer when the sender closes first.
std::string readExactly(int s, std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        const std::string chunk = readSome(s);
        if (chunk.empty())
            break;
        out += chunk;
    }
    return out;
}

/// Every job connection that a test made. A job's connection lets go of it once the close of
/// its peer has reached the loop: a test that stopped its loop before would leave the
/// connection behind, to be reported as a leak.
class MadeJobs {
public:
    std::shared_ptr<JobProtocol> keep(std::shared_ptr<JobProtocol> job)
    {
        std::lock_guard lock(mutex_);
        made_.push_back(job);
        return job;
    }
    bool allEnded()
    {
        std::lock_guard lock(mutex_);
        return std::ranges::all_of(made_, [](const auto& job) { return job.expired(); });
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<JobProtocol>> made_;
};
MadeJobs madeJobs;

JobSender::MakeProtocol lpr(std::vector<std::string> commands)
{
    return [commands](std::shared_ptr<JobOutcome> outcome) {
        return madeJobs.keep(std::make_shared<SendSequenceProtocol>(std::move(outcome), commands));
    };
}

JobSender::MakeProtocol raw(std::string data, net::EventLoop& loop)
{
    return [data, &loop](std::shared_ptr<JobOutcome> outcome) {
        return madeJobs.keep(std::make_shared<PrinterProtocol2>(std::move(outcome), data, loop));
    };
}

class JobSenderTest : public ::testing::Test {
protected:
    // The printers of a test are gone when it ends; their closes reach the loop before it stops.
    void TearDown() override
    {
        EXPECT_TRUE(testing::eventually([] { return madeJobs.allEnded(); }));
    }

    LoopThread thread;
    JobSender sender{thread.loop};
    const std::vector<std::string> commands = lprCommands("%PDF\0label"s, 4711);
};

TEST_F(JobSenderTest, AnAcknowledgedLprJobArrivesCommandByCommand)
{
    std::vector<std::string> received;
    bool closed = false;
    {
        ScriptedPeer printer([&](int s, int) {
            for (const std::string& command : commands) {
                received.push_back(readExactly(s, command.size()));
                ScriptedPeer::send(s, "\0"s);
            }
            closed = readSome(s).empty();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(sender.send(loopback(printer.port()), lpr(commands), 10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    } // the printer has seen the whole exchange
    EXPECT_EQ(received, commands);
    EXPECT_TRUE(closed);
}

TEST_F(JobSenderTest, AnLprJobFailsWhenThePrinterRefusesOrLeavesEarly)
{
    struct Case {
        const char* what;
        int answered;     // commands acknowledged before the end
        std::string last; // then this answer, or the link dropped when empty
    } cases[] = {
        {"refuses the queue", 0, "\x01"},
        {"refuses the data file", 3, "\x01"},
        {"refuses after the data", 4, "no\n"},
        {"drops the link", 2, ""},
    };
    for (const Case& c : cases) {
        ScriptedPeer printer([&](int s, int) {
            for (int i = 0; i <= c.answered && i < 5; ++i) {
                readExactly(s, commands[i].size());
                if (i < c.answered)
                    ScriptedPeer::send(s, "\0"s);
            }
            if (!c.last.empty()) {
                ScriptedPeer::send(s, c.last);
                readSome(s);
            }
        });
        EXPECT_FALSE(sender.send(loopback(printer.port()), lpr(commands), 10)) << c.what;
    }
}

TEST_F(JobSenderTest, AnLprJobCountsWhenOnlyTheLastAcknowledgementIsMissing)
{
    // Acknowledges one at a time and several at once, then closes without the last answer.
    ScriptedPeer printer([&](int s, int) {
        for (int i = 0; i < 5; ++i) {
            readExactly(s, commands[i].size());
            if (i < 4)
                ScriptedPeer::send(s, i == 2 ? "\0\0\0"s : "\0"s);
        }
    });
    EXPECT_TRUE(sender.send(loopback(printer.port()), lpr(commands), 10));
}

TEST_F(JobSenderTest, AStalledPrinterFailsTheJobAfterItsWaitAndGetsNothingMore)
{
    std::string after;
    {
        ScriptedPeer printer([&](int s, int) {
            readExactly(s, commands[0].size());
            std::this_thread::sleep_for(600ms); // the job gives up meanwhile
            ScriptedPeer::send(s, "\0"s);
            after = ScriptedPeer::readAll(s);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sender.send(loopback(printer.port()), lpr(commands), 0.3));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }                     // the printer has seen the whole exchange
    EXPECT_EQ(after, ""); // aborted: the late answer drives nothing
}

TEST_F(JobSenderTest, AnUnreachablePrinterCostsTheWholeWait)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.send(loopback(dravo::testing::freeLoopbackPort()), lpr(commands), 0.3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(JobSenderTest, ARawJobIsItsBytesOnceThenTheClose)
{
    std::string data(1 << 20, '\0');
    data[7] = 'Z';
    std::vector<std::string> received;
    std::atomic<int> finished = 0;
    {
        ScriptedPeer printer(
            [&](int s, int) {
                ScriptedPeer::send(s, "status\r");
                received.push_back(ScriptedPeer::readAll(s));
                ++finished;
            },
            2);
        EXPECT_TRUE(sender.send(loopback(printer.port()), raw(data, thread.loop), 10));
        EXPECT_TRUE(sender.send(loopback(printer.port()), raw("second", thread.loop), 10));
        testing::eventually([&] { return finished >= 2; });
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].size(), data.size());
        EXPECT_TRUE(received[0] == data); // not printed: a megabyte
        EXPECT_EQ(received[1], "second");
    }
}

// The printer talks and keeps its side open: the job is sent once its bytes went out, and the
// printer's answers are still read, so that the close resets nothing.
TEST_F(JobSenderTest, ARawJobDoesNotWaitForThePrinterToClose)
{
    std::string got;
    bool sawEnd = false;
    std::promise<void> returned;
    {
        // The printer closes only once the job has been reported sent: a sender that waited
        // for the close would run into its own time-out and report the job as failed.
        ScriptedPeer printer([&, sent = returned.get_future().share()](int s, int) {
            for (int i = 0; i < 50; ++i)
                ScriptedPeer::send(s, std::string(4096, 'S'));
            got = ScriptedPeer::readAll(s); // ends with the sender's shutdown
            sawEnd = true;
            sent.wait_for(60s);
        });
        EXPECT_TRUE(sender.send(loopback(printer.port()), raw("^XA^XZ", thread.loop), 10));
        returned.set_value();
        // The kernel took the connection before the printer's script accepted it.
        EXPECT_TRUE(printer.waitPlayed(1));
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(got, "^XA^XZ");
}

TEST_F(JobSenderTest, ARawJobThatCannotBeWrittenFailsAndIsDropped)
{
    // The printer reads nothing: 64 MiB cannot all reach the socket within the wait.
    std::string tail;
    {
        ScriptedPeer printer([&](int s, int) {
            std::this_thread::sleep_for(800ms);
            tail = ScriptedPeer::readAll(s);
        });
        EXPECT_FALSE(sender.send(loopback(printer.port()),
                                 raw(std::string(64 << 20, 'x'), thread.loop), 0.3));
    } // the printer has seen the whole exchange
    EXPECT_LT(tail.size(), std::size_t{64} << 20);
}

TEST_F(JobSenderTest, CancellingEndsTheRunningJobAsNotSent)
{
    ScriptedPeer printer([&](int s, int) { ScriptedPeer::readAll(s); });
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        sender.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.send(loopback(printer.port()), lpr(commands), 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
}

/// A standing connection that only collects what it is given.
struct Standing : net::TcpProtocol {
    void dataReceived(std::string_view) override {}
    void connectionLost(const std::string&) override {}
};

TEST(QueueOnLiveConnection, QueuesOnAnOpenConnectionAndRefusesADroppedOne)
{
    LoopThread thread;
    std::string atPrinter;
    std::atomic<bool> dropped = false;
    ScriptedPeer printer([&](int s, int) {
        atPrinter = readExactly(s, 6);
        ::shutdown(s, SHUT_RDWR); // the link drops
        dropped = true;
    });
    auto connection = std::make_shared<Standing>();
    auto made = std::make_shared<JobOutcome>();
    thread.loop.post([&] {
        net::connectTcp(thread.loop, loopback(printer.port()), [&] {
            return connection;
        }).then([made](const auto&) { made->settle(true); });
    });
    ASSERT_EQ(made->waitFor(5), true);
    EXPECT_TRUE(queueOnLiveConnection(
        thread.loop, [&] { return connection; }, "^XA^XZ"));
    testing::eventually([&] { return dropped && !connection->transport->isOpen(); });
    EXPECT_FALSE(queueOnLiveConnection(
        thread.loop, [&] { return connection; }, "label"));
    EXPECT_FALSE(queueOnLiveConnection(
        thread.loop, [] { return nullptr; }, "label"));
    EXPECT_EQ(atPrinter, "^XA^XZ");
}

} // namespace
} // namespace dravo::devices::lpr
