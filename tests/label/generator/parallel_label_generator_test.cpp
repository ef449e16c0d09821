/*
 * Runs the same label jobs through ParallelLabelGenerator in two ways, on the calling thread when
 * processor.count is 0 and in worker processes when it is positive, and holds the two to the same
 * results, failures and deadlines. The function given to the generator draws on the calling
 * thread, while a worker is a separate program that picks its own producer by the setup name. The
 * pool comes into being with the first work that needs it, so the tests ask for pool() only after
 * a production or a trial. The remaining tests cover the pool's size, unusable settings,
 * termination and the retry of refused drawings.
 */
#include "base/busy.h"
#include "base/config.h"
#include "base/log.h"
#include "label/generator/drawing_task.h"
#include "label/generator/generator_fixture.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_program.h"
#include "support/pdf_tools.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace dravo;
using base::Json;
using base::JsonObject;
using label::ParallelLabelGenerator;
using label::ProduceArgs;

namespace {

// Left out, maxTasks is still written as a key with the value null, which the generator accepts.
// That differs from a configuration without the key, which fails with an AttributeError.
base::Config processorConfig(Json count, Json maxTasks = Json())
{
    return base::Config(Json(
        JsonObject{{"processor", Json(JsonObject{{"count", count}, {"maxTasks", maxTasks}})}}));
}

// The producer captures this, so an instance has to stay where it was built. The counter stands
// before the generator, so it is initialised first and destroyed last, and a producer that is
// still running finds it alive.
struct Generator {
    explicit Generator(const base::Config& config)
        : generator(config,
                    [this](const ProduceArgs& args) {
                        // Counts only drawings made in this process. A worker has its own memory,
                        // so a job drawn there leaves the count at 0.
                        ++localRuns;
                        return dravo::testing::fakeProduce(args);
                    },
                    {.program = dravo::testing::workerProgram(), .setup = "produce"})
    {
    }
    std::atomic<int> localRuns{0};
    ParallelLabelGenerator generator;
};

// The tests that draw this job with the fake producer expect a page count of 3, the count asked
// for here.
const ProduceArgs kJob{.code = "[]",
                       .id = "design-7",
                       .data = std::string("a;b\n1;2\n"),
                       .jobParms = JsonObject{{"z", 1}, {"a", "x"}},
                       .previewSize = {{100, 100}},
                       .count = 3,
                       .userId = "u1"};

TEST(ParallelLabelGenerator, WorkersGiveWhatTheCallingThreadGives)
{
    const base::Config local = processorConfig(0), pooled = processorConfig(2);
    Generator onThread(local), inPool(pooled);

    const label::ProduceResult here = onThread.generator.produce(kJob);
    EXPECT_EQ(onThread.localRuns, 1);
    EXPECT_EQ(onThread.generator.pool(), nullptr) << "a pool was made for processor.count 0";

    const label::ProduceResult there = inPool.generator.produce(kJob);
    EXPECT_EQ(inPool.localRuns, 0);
    ASSERT_NE(inPool.generator.pool(), nullptr);
    EXPECT_EQ(there, here);
    // Json's equality ignores member order and takes 1 and 1.0 as equal, so the written text is
    // compared as well.
    EXPECT_EQ(base::toJson(Json(there.jobMeta)), base::toJson(Json(here.jobMeta)));
    // The configured count is capped by the hardware threads: 2 stays 2 with eight threads and
    // becomes 1 with a single one. hardware_concurrency() may return 0 when the number is unknown,
    // hence the lower bound of 1.
    EXPECT_EQ(inPool.generator.pool()->size(),
              std::min<std::size_t>(2, std::max(1u, std::thread::hardware_concurrency())));

    // A production that fails in the worker comes back as the empty result, as it does here.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // No data at all is given here, which is not the same as empty data. The failure is not thrown
    // to the caller but logged, and both ways give a default result.
    const ProduceArgs noData{.code = "[]"};
    EXPECT_EQ(inPool.generator.produce(noData), label::ProduceResult{});
    EXPECT_EQ(onThread.generator.produce(noData), label::ProduceResult{});
    EXPECT_TRUE(memory->contains("doGenerator"));
}

TEST(ParallelLabelGenerator, AWorkerDrawsARequestWithinItsLimitsUpToItsDeadline)
{
    // A request's drawing ends at its own deadline wherever it is drawn, and so do the data
    // scripts below it; a worker that took up the task later has that much less time.
    label::DrawingLimits limits;
    limits.timeout = std::chrono::milliseconds(2500);
    limits.timeoutKey = "drawing.timeout";
    // 0 draws on this thread and 1 in a worker, so both ways go through the same checks.
    for (const int count : {0, 1}) {
        const base::Config config = processorConfig(count);
        ParallelLabelGenerator generator(
            config, dravo::testing::watchedProduce,
            {.program = dravo::testing::workerProgram(), .setup = "watch"});
        const ProduceArgs args{.code = "[]"};
        {
            // The request is not passed to produce(); it counts as the current one as long as this
            // object lives. The block ends it before the last check, which needs a production
            // without a request.
            const label::DrawingTask request(limits);
            const Json watched(generator.produce(args).jobMeta);
            ASSERT_TRUE(watched.contains("deadline")) << count << " workers";
            // The deadline is an absolute instant and has to match to the nanosecond. A worker
            // that began a fresh 2500 ms when it took the task would report a later one.
            EXPECT_EQ(watched.at("deadline").text(),
                      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         request.deadline().time_since_epoch())
                                         .count()))
                << count << " workers";
            EXPECT_EQ(watched.at("timeout"), Json(2500)) << count << " workers";
            EXPECT_EQ(watched.at("timeoutKey"), Json("drawing.timeout")) << count << " workers";
        }
        // Queued work that nobody waits for sets its own limits where it is drawn.
        EXPECT_EQ(generator.produce(args).jobMeta.find("deadline"), nullptr) << count << " workers";
    }
}

TEST(ParallelLabelGenerator, ThePoolIsMadeOnceAndNeverLarger)
{
    const base::Config config = processorConfig(64);
    Generator g(config);
    // Four threads make their first production together, so they compete to create the pool. The
    // futures are declared after the generator and wait in their destructors, so no run outlives
    // the generator even if a check throws.
    std::vector<std::future<label::ProduceResult>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return g.generator.produce(kJob); }));
    // Read only after a run has finished, because there may be no pool before that. Each later run
    // must find the same pointer.
    label::WorkerPool* first = nullptr;
    for (auto& run : runs) {
        EXPECT_EQ(run.get().pageCount, 3);
        if (!first)
            first = g.generator.pool();
        EXPECT_EQ(g.generator.pool(), first);
    }
    // With eight hardware threads, 64 is cut to 8. The expected size assumes a machine with no
    // more than 64 threads.
    EXPECT_EQ(first->size(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ParallelLabelGenerator, UnusableSettingsFailTheProduction)
{
    // A setting that is absent, be it the whole processor section or only maxTasks, gives an
    // AttributeError. One that is present but out of range, a count of -2 or a task limit of 0,
    // gives a ValueError.
    const base::Config none(Json(JsonObject{}));
    const base::Config negative = processorConfig(-2), noTasks = processorConfig(2, 0);
    const base::Config missingLimit(
        Json(JsonObject{{"processor", Json(JsonObject{{"count", 2}})}}));
    EXPECT_THROW(Generator(none).generator.produce(kJob), base::AttributeError);
    EXPECT_THROW(Generator(negative).generator.produce(kJob), base::ValueError);
    EXPECT_THROW(Generator(noTasks).generator.produce(kJob), base::ValueError);
    EXPECT_THROW(Generator(missingLimit).generator.produce(kJob), base::AttributeError);
}

TEST(ParallelLabelGenerator, ATrialOfThePoolDoesNotWait)
{
    const base::Config config = processorConfig(2);
    Generator g(config);
    const auto before = std::chrono::steady_clock::now();
    g.generator.sendToChild(); // ten tasks of five seconds each, 25 s on the two workers
    // Waiting for all the tasks would take 25 s, well past this bound, which leaves room for
    // starting the workers.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    ASSERT_NE(g.generator.pool(), nullptr);
    // Two workers need at least two hardware threads, since the pool is capped by them.
    EXPECT_EQ(g.generator.pool()->pids().size(), 2u);
    // The trial holds every worker; ending the pool gives it up at once.
    g.generator.terminate();
    // Measured from before the trial, so letting the tasks run out, at 25 s, would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

TEST(ParallelLabelGenerator, AfterTerminateProductionsFail)
{
    const base::Config config = processorConfig(1);
    Generator g(config);
    EXPECT_EQ(g.generator.produce(kJob).pageCount, 3);
    // Copied before the end, because the pool lists no pids afterwards.
    const std::vector<pid_t> pids = g.generator.pool()->pids();
    g.generator.terminate();
    EXPECT_TRUE(g.generator.pool()->pids().empty());
    // The terminated pool stays in place and is not replaced by a new one, so the production fails
    // instead of starting workers again.
    EXPECT_THROW(g.generator.produce(kJob), label::WorkerError);
    ASSERT_EQ(pids.size(), 1u);
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
    // answer, so a failure here means the worker was reaped too.
    EXPECT_NE(::kill(pids[0], 0), 0);
}

TEST(ParallelLabelGenerator, AProductionOnTheCallingThreadThatTheStopMetDidNotFinish)
{
    // The stop comes while the production draws here, and ends its data scripts: whatever it
    // was drawn with, it is reported as ended, as a worker's task would be.
    const base::Config config = processorConfig(0);
    // The producer needs the generator that is being constructed with it, so it goes through this
    // pointer, which is set before the first production.
    ParallelLabelGenerator* generator = nullptr;
    ParallelLabelGenerator local(config,
                                 [&](const ProduceArgs& args) {
                                     // Called from inside the production, on the same thread, so
                                     // terminate() must not wait for local drawings to finish or
                                     // this would hang. The good result returned next is
                                     // discarded.
                                     generator->terminate();
                                     return dravo::testing::fakeProduce(args);
                                 },
                                 {});
    generator = &local;
    EXPECT_THROW(local.produce(kJob), label::WorkerError);
}

TEST(ParallelLabelGenerator, AWorkerDrawsTheJobAsThisProcessDoes)
{
    const base::Config config = processorConfig(1);
    // No local producer is given: with a count of 1 the drawing happens in the worker.
    ParallelLabelGenerator pooled(
        config, nullptr, {.program = dravo::testing::workerProgram(), .setup = "generator"});
    dravo::testing::GeneratorFixture here;
    const ProduceArgs job{.code = dravo::testing::gridDesign(),
                          .data = std::string("name\nA\nB\nC\nD\nE\n"),
                          .previewSize = {{100, 100}}};
    const label::ProduceResult local = here.produce(job);
    const label::ProduceResult remote = pooled.produce(job);
    ASSERT_EQ(local.pageCount, 2) << local.pdf.value_or("");
    EXPECT_EQ(remote.pageCount, local.pageCount);
    // The PDFs are compared by their text and not byte for byte.
    EXPECT_EQ(dravo::testing::PdfFile(*remote.pdf).text(),
              dravo::testing::PdfFile(*local.pdf).text());
    EXPECT_EQ(remote.preview, local.preview);
    EXPECT_EQ(remote.labelPos, local.labelPos);
    EXPECT_EQ(base::toJson(Json(remote.jobMeta)), base::toJson(Json(local.jobMeta)));
}

TEST(ParallelLabelGenerator, QueuedWorkRefusedForNowIsDrawnAgainAndARequestIsAnswered)
{
    // The first drawing here is refused for now, as one over its share of the drawings'
    // memory: queued work draws again once there is room, a request hears of it.
    const base::Config config = processorConfig(0);
    int runs = 0;
    ParallelLabelGenerator local(config,
                                 [&](const ProduceArgs& args) {
                                     // Only the first call since the last reset is refused. Queued
                                     // work therefore runs twice, refused and then drawn, while
                                     // the request stops after one run.
                                     if (++runs == 1) {
                                         label::ProduceResult refused;
                                         refused.refusal = label::kDrawingTooMuch;
                                         return refused;
                                     }
                                     return dravo::testing::fakeProduce(args);
                                 },
                                 {});
    const label::ProduceResult queued = local.produce(kJob);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(queued.refusal);
    EXPECT_GT(queued.pageCount, 0);

    // Starting again from 0 makes the next production meet the refusal too.
    runs = 0;
    // While this object lives, a refusal is handed back instead of being tried again. It is
    // created after the queued production, which must not see it.
    const base::RefuseWhenBusy refusing;
    const label::ProduceResult asked = local.produce(kJob);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(asked.refusal, label::kDrawingTooMuch);
}

} // namespace
