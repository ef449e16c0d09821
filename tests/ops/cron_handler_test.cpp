#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/event_loop.h"
#include "net/thread_pool.h"
#include "ops/cron_handler.h"
#include "web/application.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace dravo;

namespace {

double at(int hour, int minute, int second)
{
    return 1766750400.0 /* 2025-12-26 12:00 UTC */ + (hour - 12) * 3600 + minute * 60 + second;
}

TEST(CronSchedule, RunTimesAreAlignedToTheEpochAndMovedByTheInitialDelay)
{
    struct Case {
        double now, interval, initialDelay, expected;
    };
    const Case cases[] = {
        {at(12, 1, 0), 600, 120, 60}, // runs at 2, 12, 22, ... past the hour
        {at(12, 3, 0), 600, 120, 540},
        {at(12, 2, 0), 600, 120, 0},   // exactly on a run time: at once
        {at(12, 1, 0), 600, 720, 60},  // only the delay modulo the interval counts
        {at(12, 1, 0), 600, -60, 480}, // runs at 9, 19, ... past the hour
        {at(12, 9, 30), 600, -60, 570},
        {at(12, 0, 0) + 0.4, 180, 0, 179.6}, // the fraction stays
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ops::timeToNextCron(c.now, c.interval, c.initialDelay), c.expected, 1e-6)
            << c.now << " " << c.interval << " " << c.initialDelay;
    EXPECT_EQ(ops::flooredRemainder(-60, 600), 540);
    EXPECT_EQ(ops::flooredRemainder(-1e-300, 600), 0);
}

TEST(CronSchedule, EntriesMatchOnlyNumericHours)
{
    EXPECT_TRUE(ops::CronEntry::fromConfig(base::parseJson(R"("/reorg")")).dueIn(17));
    EXPECT_FALSE(ops::CronEntry::fromConfig(base::parseJson(R"("/reorg")")).dueIn(16));
    auto entry = [](const char* json) { return ops::CronEntry::fromConfig(base::parseJson(json)); };
    EXPECT_TRUE(entry(R"({"url": "/a", "hours": [3, 17]})").dueIn(3));
    EXPECT_FALSE(entry(R"({"url": "/a", "hours": ["17"]})").dueIn(17));
    EXPECT_FALSE(entry(R"({"url": "/a", "hours": []})").dueIn(0));
    EXPECT_THROW(entry(R"({"url": "/a", "hours": 17})").dueIn(17), base::TypeError);
    EXPECT_THROW(entry(R"({"url": 5, "hours": []})").path(), base::TypeError);
    EXPECT_THROW(entry(R"({"url": "/a"})"), base::ValueError);
}

std::mutex callsMutex;
std::vector<std::string> calls;

class RecordHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs&) override
    {
        std::lock_guard lock(callsMutex);
        calls.push_back(request().path() + "?" + request().queryString());
        if (request().path() == "/broken")
            response().error(500);
    }
};

/// The parts of a server around one runner: the loop on a thread of its own and a request pool.
/// The clock runs `offset` seconds away from the real one, so a test picks the local hour.
struct CronSite {
    explicit CronSite(const char* cron, double offset = 0)
        : config(base::parseJson(std::string(R"({"cron": )") + cron + "}"))
    {
        base::logger("cron").setLevel(base::LogLevel::Debug);
        setenv("TZ", "UTC", 1);
        tzset();
        {
            std::lock_guard lock(callsMutex);
            calls.clear();
        }
        registry.add<web::HandlerFactory>("t.Record", web::handlerFactory<RecordHandler>());
        app.setExecutor([this](std::function<void()> work) { pool.post(std::move(work)); });
        clock = [offset] {
            return std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   offset;
        };
    }
    ~CronSite()
    {
        loop.post([this] {
            runner.reset();
            loop.stop();
        });
        if (thread.joinable())
            thread.join();
        pool.stop();
    }

    void start()
    {
        loop.post([this] { runner = ops::CronHandler::start(config, loop, app, clock); });
        thread = std::thread([this] { loop.run(); });
    }

    /// Waits until the log has shown `text` `count` times.
    bool waitFor(const char* text, std::size_t count, double seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t seen = 0;
            for (const base::LogRecord& r : log->records())
                seen += r.message.find(text) != std::string::npos;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::vector<std::string> called()
    {
        std::lock_guard lock(callsMutex);
        return calls;
    }

    std::shared_ptr<base::MemoryLogHandler> log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope{log, "cron"};
    base::Config config;
    base::Registry registry;
    web::Services services;
    web::Application app{{{"/.*", "t.Record"}}, registry, services};
    net::ThreadPool pool{2, "request"};
    net::EventLoop loop;
    std::thread thread;
    ops::CronHandler::Clock clock;
    std::shared_ptr<ops::CronHandler> runner;
};

/// Seconds to add to the real clock so that the local (UTC) hour is `hour`.
double offsetToHour(int hour)
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return ((hour - utc.tm_hour + 24) % 24) * 3600.0;
}

TEST(CronHandler, CallsDueEntriesInOrderWithTheRunIdAndPausesAfterEveryEntry)
{
    CronSite site(R"({"interval": 0.2, "initialDelay": 0, "delay": 0.05, "urls": {
        "second": {"url": "/b", "hours": [17]},
        "first": {"url": "/a?x=1", "hours": [16, 17]},
        "text": "/c",
        "never": {"url": "/d", "hours": ["17"]},
        "broken": {"url": "/broken", "hours": [17]}}})",
                  offsetToHour(17));
    const std::string id = site.config.runId();
    site.start();
    ASSERT_TRUE(site.waitFor("Cron completed", 1));
    auto started = site.log->records();
    std::vector<std::string> expected{"/b?runId=" + id, "/a?x=1?runId=" + id, "/c?runId=" + id,
                                      "/broken?runId=" + id};
    auto first = site.called();
    first.resize(std::min(first.size(), expected.size()));
    EXPECT_EQ(first, expected);

    // Five pauses of 50 ms lie between the start of the run and its end.
    std::chrono::system_clock::time_point begin, end;
    for (const base::LogRecord& r : started) {
        if (r.message == "Starting cron handler" && begin == decltype(begin){})
            begin = r.created;
        if (r.message == "Cron completed" && end == decltype(end){})
            end = r.created;
    }
    EXPECT_GE(std::chrono::duration<double>(end - begin).count(), 0.249);
    EXPECT_TRUE(site.waitFor("Next cron in 0 sec", 2));
    EXPECT_FALSE(site.log->contains("Cron Failure"));
}

TEST(CronHandler, EntriesOutsideTheirHoursAreSkipped)
{
    CronSite site(R"({"interval": 0.1, "initialDelay": 0, "delay": 0, "urls": {
        "text": "/c", "other": {"url": "/a", "hours": [5]}}})",
                  offsetToHour(16));
    site.start();
    ASSERT_TRUE(site.waitFor("Cron completed", 2));
    EXPECT_TRUE(site.called().empty());
}

TEST(CronHandler, AFailingEntryEndsItsRunAndTheNextRunComesAsUsual)
{
    CronSite site(R"({"interval": 0.2, "initialDelay": 0, "delay": 0, "urls": {
        "one": {"url": "/a", "hours": [17]},
        "bad": {"url": 5, "hours": [17]},
        "three": {"url": "/c", "hours": [17]}}})",
                  offsetToHour(17));
    site.start();
    ASSERT_TRUE(site.waitFor("Cron completed", 2));
    std::vector<std::string> lines;
    for (const base::LogRecord& r : site.log->records())
        if (r.level >= base::LogLevel::Info || r.message.rfind("Next cron", 0) == 0)
            lines.push_back(r.message);
    const std::vector<std::string> firstRun{
        "Starting cron handler", "Cron Failure the \"url\" of a cron entry must be text",
        "Cron completed", "Next cron in 0 sec", "Starting cron handler"};
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6), firstRun);
    auto called = site.called();
    ASSERT_GE(called.size(), 2u);
    for (const std::string& path : called)
        EXPECT_EQ(path.rfind("/a?", 0), 0u) << path; // "/c" never comes
}

TEST(CronHandler, AnEarlyTimerNeverServesOneRunTimeTwice)
{
    // The wall clock lags the timer by 20 ms: every timer seems to fire early. A run time that
    // was served must not be found again at once.
    CronSite site(R"({"interval": 0.3, "initialDelay": 0, "delay": 0, "urls": {"x": "/x"}})",
                  -0.02);
    site.start();
    ASSERT_TRUE(site.waitFor("Starting cron handler", 3));
    std::vector<std::chrono::system_clock::time_point> starts;
    for (const base::LogRecord& r : site.log->records())
        if (r.message == "Starting cron handler")
            starts.push_back(r.created);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(std::chrono::duration<double>(starts[i] - starts[i - 1]).count(), 0.25);
}

TEST(CronHandler, AConfigurationItCannotUseFailsTheStart)
{
    base::Registry registry;
    web::Services services;
    web::Application app{{}, registry, services};
    net::EventLoop loop;
    for (const char* cron : {R"({"interval": 0, "initialDelay": 0, "urls": {"a": "/a"}})",
                             R"({"initialDelay": 0, "urls": {"a": "/a"}})",
                             R"({"interval": 60, "initialDelay": 0, "urls": {"a": {"url": "/a"}}})",
                             R"({"interval": 60, "initialDelay": 0, "urls": ["/a"]})"}) {
        base::Config config(base::parseJson(std::string(R"({"cron": )") + cron + "}"));
        EXPECT_THROW(ops::CronHandler::start(config, loop, app), base::Error) << cron;
    }
}

} // namespace
