#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "support/serial_executor.h"
#include "web/application.h"
#include "web/task_queue.h"
#include "web/validated_task_handler.h"

#include <gtest/gtest.h>
#include <mutex>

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

struct Fixture {
    Fixture() : config(base::Json::object())
    {
        seen.clear();
        config = base::Config::load("conf/default.json", {.runId = "run-42"});
        services.provide(config);
        registry.add<web::HandlerFactory>("jobqueue.ProduceHandler",
                                          web::handlerFactory<RecordTask>());
        registry.add<web::HandlerFactory>("reorg.Reorg2Handler", web::handlerFactory<BrokenTask>());
    }
    base::Config config;
    base::Registry registry;
    web::Services services;
    web::Application app{
        {{"/produce", "jobqueue.ProduceHandler"}, {"/reorg2", "reorg.Reorg2Handler"}},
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
