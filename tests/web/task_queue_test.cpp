#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/thread_pool.h"
#include "support/serial_executor.h"
#include "web/application.h"
#include "web/task_queue.h"
#include "web/validated_task_handler.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace dravo;

namespace {

std::mutex seenMutex;
std::vector<std::string> seen;

class RecordTask : public web::ValidatedTaskHandler {
protected:
    void process() override
    {
        std::lock_guard lock(seenMutex);
        seen.push_back(request().get("job"));
        response().write("ignored");
    }
};

class BrokenTask : public web::ValidatedTaskHandler {
protected:
    void process() override { throw std::runtime_error("disk full"); }
};

/// A task that keeps its pool thread until the gate opens, counting how many run at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int passes = 0; // tasks let through while the gate is shut
    int running = 0;
    int mostRunning = 0;
    std::vector<std::string> ran;

    void reset()
    {
        std::lock_guard lock(mutex);
        open = false;
        passes = 0;
        running = mostRunning = 0;
        ran.clear();
    }
    /// Waits until `count` tasks have begun.
    void awaitBegun(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this, count] { return ran.size() == count; });
    }
    /// Lets the task that runs end, the gate shut for the next.
    void letOneThrough()
    {
        std::lock_guard lock(mutex);
        ++passes;
        changed.notify_all();
    }
    void openUp()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};
Gate gate;

class GatedTask : public web::ValidatedTaskHandler {
protected:
    void process() override
    {
        std::unique_lock lock(gate.mutex);
        gate.mostRunning = std::max(gate.mostRunning, ++gate.running);
        gate.ran.push_back(request().get("id"));
        gate.changed.notify_all();
        gate.changed.wait(lock, [] { return gate.open || gate.passes > 0; });
        if (!gate.open)
            --gate.passes;
        --gate.running;
    }
};

struct Fixture {
    Fixture() : config(base::Json::object())
    {
        seen.clear();
        config = base::Config::load("conf/default.json", {.runId = "run-42"});
        services.provide(config);
        registry.add<web::HandlerFactory>("jobqueue.ProduceHandler",
                                          web::handlerFactory<RecordTask>());
        registry.add<web::HandlerFactory>("reorg.Reorg2Handler", web::handlerFactory<BrokenTask>());
        registry.add<web::HandlerFactory>("preview.Preview2Handler",
                                          web::handlerFactory<GatedTask>());
    }
    base::Config config;
    base::Registry registry;
    web::Services services;
    web::Application app{{{"/produce", "jobqueue.ProduceHandler"},
                          {"/reorg2", "reorg.Reorg2Handler"},
                          {"/preview2", "preview.Preview2Handler"}},
                         registry,
                         services};
};

} // namespace

TEST(TaskQueue, HoldsTasksUntilStartThenRunsThemInOrder)
{
    Fixture f;
    web::TaskQueue queue(f.app, f.config.runId());
    queue.add("/produce", {{"job", "1"}});
    queue.add("/produce?x=y", {{"job", "2"}});
    EXPECT_EQ(queue.pending(), 2u);
    EXPECT_TRUE(seen.empty());

    dravo::testing::SerialExecutor pool;
    queue.start(pool.executor());
    queue.add("/produce", {{"job", "3"}});
    pool.drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(queue.pending(), 0u);

    queue.stop();
    queue.add("/produce", {{"job", "4"}});
    pool.drain();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(TaskQueue, StepsRunInOrderWithRequestsAndAFailingOneIsLoggedOnly)
{
    Fixture f;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    web::TaskQueue queue(f.app, f.config.runId());
    auto record = [](std::string job) {
        return [job] {
            std::lock_guard lock(seenMutex);
            seen.push_back(job);
        };
    };
    queue.addStep("produce", record("1"));
    queue.add("/produce", {{"job", "2"}});
    queue.addStep("produce", [] { throw std::runtime_error("no design"); });
    queue.addStep("produce", record("3"));
    EXPECT_EQ(queue.pending(), 4u);

    dravo::testing::SerialExecutor pool;
    queue.start(pool.executor());
    pool.drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_TRUE(memory->contains("Task produce failed"));

    queue.stop();
    queue.addStep("produce", record("4"));
    pool.drain();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(TaskQueue, StopDropsHeldTasks)
{
    Fixture f;
    web::TaskQueue queue(f.app, f.config.runId());
    queue.add("/produce", {{"job", "1"}});
    queue.stop();
    EXPECT_EQ(queue.pending(), 0u);
    dravo::testing::SerialExecutor pool;
    queue.start(pool.executor());
    pool.drain();
    EXPECT_TRUE(seen.empty());
}

TEST(TaskQueue, ALaneRunsOneTaskAtATimeAndOnceForWhatAlreadyWaits)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.addOnce("/preview2", {{"id", "a"}});
    queue.addOnce("/preview2", {{"id", "a"}}); // waits already: dropped
    EXPECT_EQ(queue.pending(), 1u);
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    gate.awaitBegun(1);
    // While "a" runs, two threads store the same designs at once, and "a" again: it runs no
    // more, so it is drawn again, as it then is.
    auto storeBoth = [&queue] {
        queue.addOnce("/preview2", {{"id", "b"}});
        queue.addOnce("/preview2", {{"id", "c"}});
    };
    std::thread first(storeBoth), second(storeBoth);
    first.join();
    second.join();
    queue.addOnce("/preview2", {{"id", "a"}});
    EXPECT_EQ(queue.pending(), 4u);
    // Other tasks go on beside the lane.
    queue.add("/produce", {{"job", "x"}});
    while (queue.pending() != 4u)
        std::this_thread::yield();
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, std::vector<std::string>{"x"});
    }
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.mostRunning, 1);
    ASSERT_EQ(gate.ran.size(), 4u);
    EXPECT_EQ(gate.ran.front(), "a");
    EXPECT_EQ(gate.ran.back(), "a");
    std::vector<std::string> between(gate.ran.begin() + 1, gate.ran.end() - 1);
    std::sort(between.begin(), between.end());
    EXPECT_EQ(between, (std::vector<std::string>{"b", "c"}));
}

TEST(TaskQueue, TheOwnersOfALaneTakeTurnsSoThatOnesBacklogHoldsAnotherBackByOneTask)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    const auto add = [&queue](const std::string& id) {
        queue.addOnce("/preview2", {{"id", id}}, id.substr(0, 1));
    };
    add("a1");
    gate.awaitBegun(1);
    // While a1 runs, its owner stores three more (one twice) and another owner two, at once.
    std::thread backlog([&] {
        for (const char* id : {"a2", "a3", "a2", "a4"})
            add(id);
    });
    std::thread other([&] {
        add("b1");
        add("b2");
    });
    backlog.join();
    other.join();
    add("c1");
    EXPECT_EQ(queue.pending(), 7u);
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.mostRunning, 1);
    // Those who came while a1 ran first, in the order they came; then each in turn.
    EXPECT_EQ(gate.ran, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
}

// Owners who keep coming anew (a visitor who drops his identity) do not hold back an owner
// who waits: he goes before those who came after his last task ended.
TEST(TaskQueue, AnOwnersBacklogGoesBeforeOwnersWhoCameAfterHisTaskEnded)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    const auto add = [&queue](const std::string& id) {
        queue.addOnce("/preview2", {{"id", id}}, id.substr(0, 1));
    };
    add("a1");
    gate.awaitBegun(1);
    add("a2");
    add("b1"); // came while a1 ran: before a2
    gate.letOneThrough();
    gate.awaitBegun(2);
    add("c1"); // came after a1 ended: after a2
    gate.letOneThrough();
    gate.awaitBegun(3);
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.ran, (std::vector<std::string>{"a1", "b1", "a2", "c1"}));
}

// A client that comes as a new owner with every task (a visitor who drops his identity) takes
// the turns of his group: another group waits for one of his tasks, not for all of them.
TEST(TaskQueue, OwnersWhoComeAnewInOneGroupHoldAnotherGroupBackByOneTask)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    queue.addOnce("/preview2", {{"id", "a1"}}, "a");
    gate.awaitBegun(1);
    for (const char* id : {"s1", "s2", "s3", "s4"})
        queue.addOnce("/preview2", {{"id", id}}, id, "visitors at 127.0.0.1");
    queue.addOnce("/preview2", {{"id", "b1"}}, "b");
    // The group's own owners take its turns as owners do: one who waits longest goes first.
    queue.addOnce("/preview2", {{"id", "s2"}}, "s2", "visitors at 127.0.0.1"); // waits already
    EXPECT_EQ(queue.pending(), 6u);
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.ran, (std::vector<std::string>{"a1", "s1", "b1", "s2", "s3", "s4"}));
}

TEST(TaskQueue, AGroupKeepsNoMoreTasksWaitingThanItsLimitAndOthersAreNotHeldToIt)
{
    Fixture f;
    gate.reset();
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    base::logger("qlxtask").setLevel(base::LogLevel::Info);
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    const auto visitor = [&queue](const std::string& id) {
        queue.addOnce("/preview2", {{"id", id}}, id, "visitors", 2);
    };
    const auto drops = [&memory] {
        const auto records = memory->records();
        return std::count_if(records.begin(), records.end(), [](const base::LogRecord& r) {
            return r.message.find("of visitors dropped: 2 of theirs wait") != std::string::npos;
        });
    };
    visitor("s1"); // runs at once: it waits no more
    gate.awaitBegun(1);
    for (const char* id : {"s2", "s3", "s4"}) // s4 is one more than may wait
        visitor(id);
    EXPECT_EQ(drops(), 1);
    // One of them drawn makes room for one more, and the next is dropped without a new line.
    gate.letOneThrough();
    gate.awaitBegun(2);
    visitor("s5");
    visitor("s6");
    EXPECT_EQ(drops(), 1);
    for (const char* id : {"b1", "b2", "b3"})
        queue.addOnce("/preview2", {{"id", id}}, "b");
    EXPECT_EQ(queue.pending(), 6u);
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    visitor("s7"); // room again once they ran
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.ran, (std::vector<std::string>{"s1", "s2", "b1", "s3", "b2", "s5", "b3", "s7"}));
    base::logger("qlxtask").setLevel(base::LogLevel::NotSet);
}

// However many visitors' groups (those given a limit) wait, a signed-in user's task waits
// for one visitors' task at most, and the visitors still get every other turn.
TEST(TaskQueue, UsersAndVisitorsGroupsTakeTurnsApart)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(4, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    const auto visitor = [&queue](int address, int n) {
        const std::string id = "v" + std::to_string(address) + "-" + std::to_string(n);
        queue.addOnce("/preview2", {{"id", id}}, id,
                      "visitors at 10.0.0." + std::to_string(address), 1000);
    };
    visitor(0, 1);
    gate.awaitBegun(1);
    constexpr int addresses = 30;
    for (int n = 1; n <= 2; ++n)
        for (int address = 1; address <= addresses; ++address)
            visitor(address, n);
    for (const char* id : {"a1", "a2"})
        queue.addOnce("/preview2", {{"id", id}}, "alice");
    queue.addOnce("/preview2", {{"id", "b1"}}, "bob");
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    std::lock_guard lock(gate.mutex);
    ASSERT_EQ(gate.ran.size(), 1u + 2 * addresses + 3);
    // The users among themselves as ever (bob waited longer than alice's second), each after
    // one visitors' task; then the visitors' rest, in their own turns.
    std::vector<std::string> expected{"v0-1", "a1", "v1-1", "b1", "v2-1", "a2"};
    for (int n = 1; n <= 2; ++n)
        for (int address = n == 1 ? 3 : 1; address <= addresses; ++address)
            expected.push_back("v" + std::to_string(address) + "-" + std::to_string(n));
    EXPECT_EQ(gate.ran, expected);
}

TEST(TaskQueue, StopDropsTheTasksThatWaitInALane)
{
    Fixture f;
    gate.reset();
    web::TaskQueue queue(f.app, f.config.runId());
    net::ThreadPool pool(2, "task");
    queue.start([&pool](std::function<void()> work) { pool.post(std::move(work)); });
    queue.addOnce("/preview2", {{"id", "a"}});
    queue.addOnce("/preview2", {{"id", "b"}});
    gate.awaitBegun(1);
    queue.stop();
    EXPECT_EQ(queue.pending(), 1u); // the running one finishes
    gate.openUp();
    while (queue.pending() != 0u)
        std::this_thread::yield();
    pool.stop();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.ran, std::vector<std::string>{"a"});
}

TEST(ValidatedTaskHandler, AcceptsOnlyThisProcesssRunId)
{
    Fixture f;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    base::logger("validate").setLevel(base::LogLevel::Info);
    for (const char* url : {"/produce?job=a", "/produce?job=b&runId=", "/produce?job=c&runId=run-4",
                            "/produce?job=d&runId=run-42x"}) {
        net::HttpResponse out = f.app.getResponse("POST", url);
        EXPECT_EQ(out.status, 200) << url;
        EXPECT_EQ(out.body, "") << url;
    }
    EXPECT_TRUE(memory->contains("Invalid runId"));
    EXPECT_TRUE(seen.empty());

    net::HttpResponse ok = f.app.getResponse("GET", "/produce?job=e&runId=run-42");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "");
    EXPECT_EQ(seen, (std::vector<std::string>{"e"}));

    net::HttpResponse broken = f.app.getResponse("POST", "/reorg2?runId=run-42");
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(broken.body, "");
    EXPECT_TRUE(memory->contains("Validated request"));
    for (const base::LogRecord& record : memory->records()) {
        if (record.message == "Invalid runId" || record.message == "Validated request") {
            EXPECT_EQ(record.logger, "validate");
        }
    }
}
