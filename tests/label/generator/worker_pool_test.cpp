/*
 * Exercises WorkerPool with real child processes: tasks go out as byte strings, and the echo
 * workers answer with their pid, a space and the task, which shows who did the work. Tests kill
 * workers, push them over their limits or let them use up their task count, then check that the
 * caller gets an error where one is due, that the old process is gone and that a new one serves.
 * Others follow a worker's log records and descriptors, and the last one speaks to a worker over a
 * bare socket without a pool.
 */
#include "base/child_process.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "label/generator/message_socket.h"
#include "label/generator/worker_pool.h"
#include "label/generator/worker_program.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace dravo;
using namespace std::chrono_literals;
using label::WorkerError;
using label::WorkerPool;

namespace {

// Without maxTasks the workers are not replaced for the number of tasks they did, so a changed pid
// means that a worker ended.
WorkerPool echoPool(std::size_t processes, std::optional<int> maxTasks = std::nullopt)
{
    return WorkerPool(label::WorkerPoolOptions{.program = dravo::testing::workerProgram(),
                                               .processes = processes,
                                               .maxTasks = maxTasks,
                                               .setup = "echo"});
}

/// The worker pid at the start of an echo answer.
pid_t pidOf(const std::string& answer)
{
    return static_cast<pid_t>(std::stol(answer.substr(0, answer.find(' '))));
}

/// True while `pid` names a process, a zombie included: one that was not reaped.
bool exists(pid_t pid)
{
    // Only ESRCH means that there is no such process. Other errors, such as a missing permission
    // to signal it, still count as existing.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

/// Waits until the worker of a "pidfile" task has written its pid.
pid_t awaitPidFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + dravo::testing::patience;
    // The file may not exist yet or may still be empty. Both make the read fail and lead to
    // another try after 10 ms, until patience runs out and the test fails with an exception.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("no worker wrote " + path);
}

TEST(WorkerPool, PerformsTasksInSeveralWorkerProcesses)
{
    WorkerPool pool = echoPool(2);
    const std::vector<pid_t> pids = pool.pids();
    ASSERT_EQ(pids.size(), 2u);
    // The work must happen outside this process, so its own pid may not be among the workers.
    EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).count(::getpid()), 0u);

    // Two slow tasks at once take one worker each.
    auto first = std::async(std::launch::async, [&] { return pool.call("sleep 300 a"); });
    auto second = std::async(std::launch::async, [&] { return pool.call("sleep 300 b"); });
    const std::string a = first.get(), b = second.get();
    EXPECT_TRUE(a.ends_with(" sleep 300 a"));
    EXPECT_TRUE(b.ends_with(" sleep 300 b"));
    // Equal sets mean that the two answers came from different workers and that both belong to the
    // pool.
    EXPECT_EQ((std::set<pid_t>{pidOf(a), pidOf(b)}), std::set<pid_t>(pids.begin(), pids.end()));

    // Any bytes pass, a NUL and a large message among them.
    std::string bytes("\0\x01\xff\n", 4);
    // Adds 3 MiB, far more than a socket usually buffers, so the message has to be sent and
    // received in pieces on both sides.
    bytes += std::string(3 << 20, 'x');
    EXPECT_TRUE(pool.call(bytes).ends_with(bytes));
}

TEST(WorkerPool, AWorkerGetsNoDescriptorButItsSocket)
{
    // A descriptor this process lets children inherit must not reach the worker.
    int ends[2];
    // A plain pipe() sets no close-on-exec flag, so both ends would survive into a started program
    // unless the pool prevents it.
    ASSERT_EQ(::pipe(ends), 0);
    const dravo::base::UniqueFd leakyRead(ends[0]), leakyWrite(ends[1]);
    WorkerPool pool = echoPool(1);
    const std::string answer = pool.call("fds");
    // Skips the pid and the space, leaving the descriptor numbers. Three standard streams, the
    // socket, its copy and the open folder make 6; the two pipe ends would raise that to 8.
    std::istringstream in(answer.substr(answer.find(' ') + 1));
    std::set<int> fds;
    for (int fd; in >> fd;)
        fds.insert(fd);
    // 0 to 2, the socket, the copy of it that tells when the pool goes, and the folder being
    // listed.
    ASSERT_EQ(fds.size(), 6u) << answer;
    EXPECT_EQ(*fds.begin(), 0);
    EXPECT_TRUE(fds.count(label::kWorkerSocket));
}

TEST(WorkerPool, AKilledWorkerFailsOnlyItsOwnTaskAndIsReplaced)
{
    dravo::testing::TempDir dir;
    WorkerPool pool = echoPool(2);
    const std::vector<pid_t> before = pool.pids();

    auto victim = std::async(std::launch::async,
                             [&] { return pool.call("pidfile " + (dir / "victim") + " v"); });
    auto survivor = std::async(std::launch::async, [&] { return pool.call("sleep 1500 s"); });
    // Either worker may have taken the task, so the one to kill is known only from the file it
    // writes. Waiting for it also makes sure that the task has begun.
    const pid_t killed = awaitPidFile(dir / "victim");
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    try {
        victim.get();
        FAIL() << "the task of a killed worker came back";
    } catch (const WorkerError& e) {
        // The error names the signal that ended the worker; 9 is SIGKILL.
        EXPECT_NE(std::string(e.what()).find("signal 9"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(survivor.get().ends_with(" sleep 1500 s"));

    // Nothing waits here, so the replacement has to be listed by the time both calls have
    // returned.
    const std::vector<pid_t> after = pool.pids();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::count(after.begin(), after.end(), killed), 0);
    EXPECT_FALSE(exists(killed)) << "the killed worker was not reaped";
    // The replacement serves.
    EXPECT_TRUE(pool.call("sleep 0 again").ends_with("again"));
    // Confirms that the killed process was one of the pool's original workers.
    EXPECT_EQ(std::count(before.begin(), before.end(), killed), 1);
}

TEST(WorkerPool, ATaskPastItsLimitsEndsItsWorkerWhichIsReplaced)
{
    using Limit = label::WorkerLimitError::Limit;
    struct Case {
        const char* name;
        const char* task;
        label::TaskLimits limits;
        Limit expected;
    };
    // Set by the helper thread and read by the pool's check, hence atomic. The last case refers to
    // it, so it has to outlive the cases.
    std::atomic<bool> gone = false;
    const Case cases[] = {
        {"deadline",
         "sleep 20000 slow",
         {.deadline = std::chrono::steady_clock::now() + 300ms},
         Limit::Time},
        {"memory", "grow 300", {.maxMemory = std::uint64_t{200} << 20}, Limit::Memory},
        {"caller gone", "sleep 20000 alone", {.gone = [&] { return gone.load(); }}, Limit::Caller},
    };
    WorkerPool pool = echoPool(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a single worker, this answer tells which process will take the limited task.
        const pid_t before = pidOf(pool.call("sleep 0 warm"));
        label::TaskLimits limits = c.limits;
        // The deadline in the table was fixed before the pool started and may have passed by now,
        // so it is taken afresh.
        if (c.expected == Limit::Time)
            limits.deadline = std::chrono::steady_clock::now() + 300ms;
        // The previous round left it true, which would end the caller case at once.
        gone = false;
        // Runs in every round, but only the case that sets a gone check takes notice of it.
        std::thread leaving([&] {
            std::this_thread::sleep_for(300ms);
            gone = true;
        });
        const auto start = std::chrono::steady_clock::now();
        try {
            pool.call(c.task, limits);
            // FAIL() would return from the test with the thread not yet joined, and destroying it
            // in that state ends the whole program.
            ADD_FAILURE() << "the task came back";
        } catch (const label::WorkerLimitError& e) {
            EXPECT_EQ(e.limit(), c.expected) << e.what();
        }
        leaving.join();
        // The sleeping tasks would take 20 s, so returning within 5 s means that they were cut
        // off.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(exists(before)) << "the worker over its limit was reaped";
        const std::string after = pool.call("sleep 0 next");
        EXPECT_NE(pidOf(after), before);
        EXPECT_TRUE(after.ends_with("next"));
    }
}

TEST(WorkerPool, FailuresOfATaskOrOfTheSetUpReachTheCaller)
{
    WorkerPool pool = echoPool(1);
    const pid_t worker = pool.pids().at(0);
    try {
        pool.call("raise");
        FAIL();
    } catch (const WorkerError& e) {
        // The worker sends back the type of the exception together with its message.
        EXPECT_NE(std::string(e.what()).find("ValueError: asked to fail"), std::string::npos)
            << e.what();
    }
    // A task that raised leaves its worker serving; one whose worker ended does not.
    EXPECT_EQ(pidOf(pool.call("x")), worker);
    EXPECT_THROW(pool.call("exit"), WorkerError);
    EXPECT_NE(pidOf(pool.call("x")), worker);

    // Built outside the try block: a failing set-up must not throw from the constructor but reach
    // the caller with the first task.
    WorkerPool refusing(label::WorkerPoolOptions{
        .program = dravo::testing::workerProgram(), .processes = 1, .setup = "refuse"});
    try {
        refusing.call("x");
        FAIL();
    } catch (const WorkerError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot prepare for refuse"), std::string::npos)
            << e.what();
    }
}

TEST(WorkerPool, AWorkersLogRecordsReachThisProcesssLoggers)
{
    // The handler and the level are in place before the pool starts, because the worker already
    // logs while it prepares itself.
    auto server = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(server);
    base::logger("tlmproc.test").setLevel(base::LogLevel::Info);
    WorkerPool pool(label::WorkerPoolOptions{
        .program = dravo::testing::workerProgram(), .processes = 1, .setup = "logging"});
    const std::string worker = std::to_string(pool.pids().at(0));
    EXPECT_TRUE(pool.call("log price").ends_with(" log price"));

    // What the worker logged while it prepared itself and during the task, in order, marked
    // as the worker's; what its own level left out never came.
    std::vector<base::LogRecord> records;
    // Other loggers may write to the same handler, so only the records of this test are kept, in
    // the order they came.
    for (const base::LogRecord& record : server->records())
        if (record.logger.starts_with("tlmproc.test"))
            records.push_back(record);
    ASSERT_EQ(records.size(), 2u) << server->text();
    EXPECT_EQ(records[0].logger, "tlmproc.test[worker]");
    EXPECT_EQ(records[0].level, base::LogLevel::Warning);
    EXPECT_EQ(records[0].message, "prepared in " + worker);
    EXPECT_EQ(records[1].level, base::LogLevel::Error);
    EXPECT_EQ(records[1].message, "doGenerator");
    EXPECT_NE(records[1].exception.find("ValueError: the data has no column price"),
              std::string::npos)
        << records[1].exception;
    // The time of the record comes from another process and must not lie in the future.
    EXPECT_LE(records[1].created, std::chrono::system_clock::now());

    // The server's own level decides what its log keeps.
    base::logger("tlmproc.test").setLevel(base::LogLevel::Critical);
    // Emptied first, because the records of the earlier call contain the same text. The worker
    // logs an error again, which is below Critical and is dropped in this process.
    server->clear();
    pool.call("log price");
    EXPECT_FALSE(server->contains("doGenerator"));
    // Loggers are shared by the whole process, so the level is put back for the tests that follow.
    base::logger("tlmproc.test").setLevel(base::LogLevel::NotSet);
}

TEST(WorkerPool, AWorkerIsReplacedAfterItsTasks)
{
    // With a limit of 2, tasks 1 and 2 go to the first worker and task 3 to its successor. By the
    // time the third answer is here, the first process must have been reaped.
    WorkerPool pool = echoPool(1, 2);
    const pid_t first = pidOf(pool.call("1"));
    EXPECT_EQ(pidOf(pool.call("2")), first);
    const pid_t second = pidOf(pool.call("3"));
    EXPECT_NE(second, first);
    EXPECT_FALSE(exists(first));
}

TEST(WorkerPool, NoWorkerOutlivesThePool)
{
    std::vector<pid_t> pids;
    // Declared outside the block but read inside it, because the task uses the pool by reference
    // and has to finish before the pool is destroyed.
    std::future<std::string> running;
    {
        WorkerPool pool = echoPool(3);
        pids = pool.pids();
        running = std::async(std::launch::async, [&] { return pool.call("sleep 20000 long"); });
        // Gives the long task time to reach a worker, so that terminate() meets one that is busy
        // and two that are idle.
        std::this_thread::sleep_for(200ms);
        pool.terminate();
        EXPECT_THROW(running.get(), WorkerError);
        EXPECT_THROW(pool.call("later"), WorkerError);
    }
    ASSERT_EQ(pids.size(), 3u);
    for (pid_t pid : pids)
        EXPECT_FALSE(exists(pid)) << pid;
}

TEST(WorkerPool, AWorkerEndsWhenItsSocketClosesEvenDuringATask)
{
    auto [ours, theirs] = label::MessageSocket::pair();
    // Starts the worker program as a pool would, with its end of the socket placed at the
    // descriptor number it expects.
    base::ChildProcess worker(dravo::testing::workerProgram(),
                              {dravo::testing::workerProgram(), label::kWorkerFlag},
                              {.descriptors = {{theirs.fd(), label::kWorkerSocket}}});
    {
        label::MessageSocket given(std::move(theirs)); // only the worker keeps its end open
    }
    // The first message names the set-up, and a single zero byte answers that it succeeded. The
    // answer has to be read before a task is sent.
    ours.send("echo");
    ASSERT_EQ(ours.receive(), std::string(1, '\0'));
    ours.send("sleep 30000 forever");
    std::this_thread::sleep_for(100ms);
    // The worker is in the middle of a 30 s task, so it has to notice the closed socket without
    // returning to read its next message.
    ours.shutdown();
    const std::optional<int> status = worker.wait(dravo::testing::patience);
    ASSERT_TRUE(status) << "the worker outlived its socket";
    // The worker leaves by itself with status 0 and is not ended by a signal.
    EXPECT_EQ(base::ChildProcess::describe(*status), "exit status 0");
}

} // namespace
