#include "base/log.h"
#include "jobs/esl_services.h"
#include "jobs/job_web_fixture.h"
#include "shelf/local_esl.h"
#include "shelf_job_fixture.h"
#include "support/eventually.h"

#include <atomic>
#include <gtest/gtest.h>

namespace dravo::shelf {
namespace {

using namespace std::chrono_literals;
using devices::DeviceStatus;

/// How often the status reports of a broken job queue were refused.
struct RefusedReports {
    std::atomic<int> count = 0;
};

/// A job queue that cannot take status reports.
class RefusingUpdJob : public web::RequestHandler {
protected:
    void get(const web::RouteArgs&) override
    {
        ++service<RefusedReports>().count;
        response().error(500);
    }
};

/// The job queue's routes that the device asks in process, over a job store whose shelf-label
/// target is the device.
class EslServer : public testing::JobWebServer {
public:
    EslServer()
    {
        jobs::registerEslServices(registry);
        eslApp = std::make_unique<web::Application>(
            web::RouteList{{"/getFirstESL", "jobqueue.GetFirstESLHandler"},
                           {"/updjob", "jobqueue.UpdJobHandler"}},
            registry, services);
    }
    ~EslServer() { devices.setShelfLabels(nullptr); }

    std::shared_ptr<LocalESL> device(const base::Json& ports, std::chrono::milliseconds pause = 0ms,
                                     std::chrono::milliseconds firstStart = 0ms)
    {
        auto made = std::make_shared<LocalESL>(LocalESL::Services{*eslApp, blobs, config.runId()},
                                               ports, LocalESL::Delays{firstStart, pause});
        devices.setShelfLabels(made);
        return made;
    }

    /// A shelf-label job in "Queued ESL" whose PDF is `pdf`; gives its id.
    std::string queue(const std::string& pdf)
    {
        jobs::JobQueue j = job("ann", jobs::job_status::QueuedEsl);
        j.href = "/blob/" + blob("b" + std::to_string(++blobs_), pdf);
        j.target = "T1";
        store->storeJob(j);
        return *j.id;
    }

    /// Waits for a job to reach `wanted` (a minute at most); gives the status it has then.
    std::string waitFor(const std::string& id, const std::string& wanted)
    {
        testing::eventually([&] { return status(id) == wanted; });
        return status(id);
    }

    bool waitForDevice(const LocalESL& esl, DeviceStatus wanted)
    {
        return testing::eventually([&] { return esl.deviceStatus() == wanted; });
    }

    /// The statuses announced to the owner for `ids`, in order, as "id:status".
    std::vector<std::string> announced(const std::vector<std::string>& ids)
    {
        std::vector<std::string> out;
        for (const auto& [topic, message] : published()) {
            if (topic != channel("ann"))
                continue;
            const std::string id = message.get("id", "");
            if (std::find(ids.begin(), ids.end(), id) != ids.end())
                out.push_back(id + ":" + message.get("status", ""));
        }
        return out;
    }

    std::unique_ptr<web::Application> eslApp;
    int blobs_ = 0;
};

const std::string oneLabel = R"({"1": {"target": "T1", "xSize": 232, "ySize": 88}})";

TEST(LocalEsl, SendsQueuedJobsOneAfterTheOtherAndWakesForNewOnes)
{
    EslServer server;
    const testing::StandInSender program;
    const std::string first = server.queue(testing::shelfJobPdf(1, oneLabel));
    const std::string second = server.queue(testing::shelfJobPdf(1, oneLabel));
    auto esl = server.device(program.config());
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Init);
    esl->startDevice();
    EXPECT_EQ(server.waitFor(second, "Done ESL"), "Done ESL");
    EXPECT_EQ(server.status(first), "Done ESL");
    // Each stored status is announced after it is stored.
    testing::eventually([&] { return server.announced({first, second}).size() >= 6; });
    EXPECT_EQ(server.announced({first, second}),
              (std::vector<std::string>{first + ":Queued ESL", second + ":Queued ESL",
                                        first + ":Sending ESL", first + ":Done ESL",
                                        second + ":Sending ESL", second + ":Done ESL"}));
    EXPECT_EQ(program.runs(), 2);

    // The queue is empty now; storing a job wakes the worker.
    const std::string third = server.queue(testing::shelfJobPdf(1, oneLabel));
    EXPECT_EQ(server.waitFor(third, "Done ESL"), "Done ESL");
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Active);
}

TEST(LocalEsl, AFailingJobEndsInErrorAndTheNextIsSent)
{
    EslServer server;
    const testing::StandInSender program;
    program.answer(R"({"*": "Unreachable"})");
    jobs::JobQueue lost = server.job("ann", jobs::job_status::QueuedEsl);
    lost.href = "/blob/gone";
    lost.target = "T1";
    server.store->storeJob(lost);
    const std::string badPage =
        server.queue(testing::shelfJobPdf(1, R"({"2": {"target": "T1", "xSize": 9, "ySize": 9}})"));
    const std::string undelivered = server.queue(testing::shelfJobPdf(1, oneLabel));
    auto esl = server.device(program.config());
    esl->startDevice();
    EXPECT_EQ(server.waitFor(undelivered, "Done ESL"), "Done ESL")
        << "undelivered labels: the job was sent all the same";
    EXPECT_EQ(server.status(*lost.id), "Error");
    EXPECT_EQ(server.status(badPage), "Error");
    EXPECT_EQ(program.runs(), 1);

    // A sender program that is not there fails its job, not the device.
    auto absent = server.device(base::JsonObject{
        {"sender", "no-such-sender-program"}, {"senderArg", "-"}, {"defaultBase", "02"}});
    esl->stopDevice();
    ASSERT_TRUE(server.waitForDevice(*esl, DeviceStatus::Stopped));
    absent->startDevice();
    const std::string next = server.queue(testing::shelfJobPdf(1, oneLabel));
    EXPECT_EQ(server.waitFor(next, "Error"), "Error");
    EXPECT_EQ(absent->deviceStatus(), DeviceStatus::Active);
}

TEST(LocalEsl, AJobWhoseSenderWroteNothingSaysSo)
{
    EslServer server;
    const testing::ScopedTmpDir tmp; // the failed exchange stays there
    const testing::StandInSender program;
    program.answerRaw("");
    auto lines = std::make_shared<base::MemoryLogHandler>();
    const base::ScopedLogHandler capture(lines);
    const std::string job = server.queue(testing::shelfJobPdf(1, oneLabel));
    auto esl = server.device(program.config());
    esl->startDevice();
    EXPECT_EQ(server.waitFor(job, "Error"), "Error");
    EXPECT_TRUE(
        lines->contains("Shelf-label job " + job + " failed: the sender program wrote no answer"))
        << lines->text();
}

TEST(LocalEsl, WaitsForTheNextWakeUpWhenAStatusReportFails)
{
    EslServer server;
    RefusedReports refused;
    server.services.provide(refused);
    server.registry.add<web::HandlerFactory>("test.RefusingUpdJob",
                                             web::handlerFactory<RefusingUpdJob>());
    server.eslApp = std::make_unique<web::Application>(
        web::RouteList{{"/getFirstESL", "jobqueue.GetFirstESLHandler"},
                       {"/updjob", "test.RefusingUpdJob"}},
        server.registry, server.services);
    const testing::StandInSender program;
    auto lines = std::make_shared<base::MemoryLogHandler>();
    const base::ScopedLogHandler capture(lines);
    const auto failures = [&] {
        std::size_t n = 0;
        for (const base::LogRecord& r : lines->records())
            n += r.message.starts_with("Shelf-label device: the job queue answered 500");
        return n;
    };
    const std::string job = server.queue(testing::shelfJobPdf(1, oneLabel));
    auto esl = server.device(program.config());
    esl->startDevice();
    ASSERT_TRUE(testing::eventually([&] { return failures() == 1; })) << lines->text();
    // One refused "Sending ESL", then a wait: no loop over the same job, which would have come
    // back meanwhile.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(server.status(job), "Queued ESL");
    EXPECT_EQ(program.runs(), 0);
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Active);
    esl->newJob();
    EXPECT_TRUE(testing::eventually([&] { return failures() == 2; })) << lines->text();
    EXPECT_EQ(refused.count, 2) << "each wake-up tries once more";
}

TEST(LocalEsl, StopsAndStartsInEveryState)
{
    EslServer server;
    const testing::StandInSender program;
    auto esl = server.device(program.config());
    // No worker yet: stopped at once, and startable again.
    esl->stopDevice();
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Stopped);
    esl->stopDevice();
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Stopped);
    esl->startDevice();
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Active);
    esl->startDevice(); // already running: nothing
    const std::string job = server.queue(testing::shelfJobPdf(1, oneLabel));
    EXPECT_EQ(server.waitFor(job, "Done ESL"), "Done ESL");

    // A stop while the worker waits ends it; a new start takes the jobs queued meanwhile.
    esl->stopDevice();
    ASSERT_TRUE(server.waitForDevice(*esl, DeviceStatus::Stopped));
    const std::string waiting = server.queue(testing::shelfJobPdf(1, oneLabel));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.status(waiting), "Queued ESL");
    esl->startDevice();
    EXPECT_EQ(server.waitFor(waiting, "Done ESL"), "Done ESL");
}

TEST(LocalEsl, StartsOnceFromTheLoopUnlessStoppedBefore)
{
    EslServer server;
    const testing::StandInSender program;
    const std::string job = server.queue(testing::shelfJobPdf(1, oneLabel));
    auto esl = server.device(program.config());
    esl->scheduleStart(server.loop);
    EXPECT_EQ(server.waitFor(job, "Done ESL"), "Done ESL");

    // Stopped before its delayed start, the device stays stopped.
    auto late = server.device(program.config(), 0ms, 100ms);
    late->scheduleStart(server.loop);
    late->stopDevice();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(late->deviceStatus(), DeviceStatus::Stopped);
}

TEST(LocalEsl, EndsAtOnceWhenDestroyedDuringThePause)
{
    EslServer server;
    const testing::StandInSender program;
    auto esl = server.device(program.config(), 1h);
    const std::string job = server.queue(testing::shelfJobPdf(1, oneLabel));
    esl->startDevice();
    EXPECT_EQ(server.waitFor(job, "Sending ESL"), "Sending ESL");
    // A stop does not shorten the pause: the job is still being sent.
    esl->stopDevice();
    EXPECT_EQ(esl->deviceStatus(), DeviceStatus::Stopping);
    const auto before = std::chrono::steady_clock::now();
    server.devices.setShelfLabels(nullptr);
    esl.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, testing::patience); // not the hour
    // The job stays "Sending ESL", which the queue offers again after the next start.
    EXPECT_EQ(server.status(job), "Sending ESL");
    EXPECT_EQ(program.runs(), 0);
}

} // namespace
} // namespace dravo::shelf
