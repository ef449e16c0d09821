/*
 * Builds one executable that acts either as a GoogleTest runner or as the worker process that
 * tests talk to. `main` picks the role: with the worker flag as the sole argument it hands
 * `prepare` to `serveWorker`, otherwise it runs the tests. `prepare` turns the set-up text into a
 * task, either the scripted `echo` or a production function wrapped by `generatorTask`.
 */
#include "label/generator/worker_program.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "label/generator/drawing_task.h"
#include "label/generator/generator_fixture.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_loop.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dravo::testing {

namespace {

// `rest` selects the behaviour and is also the reply, so a command leaves it whole; "fds" alone
// replaces it.
std::string echo(std::string_view request)
{
    std::string rest(request);
    if (rest.starts_with("sleep ")) {
        std::istringstream in(rest.substr(6));
        int ms = 0;
        in >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (rest.starts_with("pidfile ")) {
        // For "pidfile /tmp/p x" the next space is at 14, so 14 - 8 = 6 characters are taken. With
        // no second space the path runs to the end.
        const std::string path = rest.substr(8, rest.find(' ', 8) - 8);
        // The temporary stream closes at the end of this statement, so the pid is in the file
        // before the long sleep starts.
        std::ofstream(path) << ::getpid();
        std::this_thread::sleep_for(std::chrono::seconds(30));
    } else if (rest.starts_with("grow ")) {
        // Touches MB mebibytes, then waits: a worker that holds more than it should.
        static std::vector<std::string> held;
        // The shift turns mebibytes into bytes: "grow 3" holds 3 << 20 = 3145728. The static
        // vector keeps the memory across requests.
        held.emplace_back(std::stoul(rest.substr(5)) << 20, 'x');
        std::this_thread::sleep_for(std::chrono::seconds(30));
    } else if (rest.starts_with("log ")) {
        base::logger("tlmproc.test").info("not taken by the worker's level");
        try {
            throw base::ValueError("the data has no column " + rest.substr(4));
        } catch (const base::ValueError&) {
            base::logger("tlmproc.test").exception("doGenerator");
        }
    } else if (rest == "raise") {
        throw base::ValueError("asked to fail");
    } else if (rest == "exit") {
        ::_exit(3);
    } else if (rest == "fds") {
        rest.clear();
        // The iterator's own open descriptor appears in the listing too.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            rest += entry.path().filename().string() + " ";
    }
    // The leading pid shows whether two answers came from the same process.
    return std::to_string(::getpid()) + " " + rest;
}

label::WorkerTask prepare(std::string_view setup)
{
    if (setup == "echo")
        return echo;
    if (setup == "logging") {
        base::configureLogging(base::parseJson(R"({"version": 1,
            "handlers": {"server": {"class": "standalone.processor.ServerLogHandler"}},
            "root": {"level": "WARNING", "handlers": ["server"]}})"));
        base::logger("tlmproc.test").warning("prepared in {}", ::getpid());
        return echo;
    }
    if (setup == "produce")
        return label::generatorTask(fakeProduce);
    if (setup == "watch")
        return label::generatorTask(watchedProduce);
    if (setup == "generator") {
        // Built at the first "generator" set-up, so other modes never construct it; being static,
        // it outlives this call and the lambda needs no capture.
        static GeneratorFixture fixture;
        return label::generatorTask(
            [](const label::ProduceArgs& args) { return fixture.produce(args); });
    }
    throw base::ValueError("cannot prepare for " + std::string(setup));
}

} // namespace

std::string workerProgram()
{
    // The link is resolved here because a child opening "/proc/self/exe" would reach its own
    // program.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

label::ProduceResult fakeProduce(const label::ProduceArgs& args)
{
    const auto* bytes = std::get_if<std::string>(&args.data);
    if (!bytes)
        throw base::ValueError("no data");
    label::ProduceResult result;
    result.pdf = *bytes;
    result.pageCount = args.count;
    result.preview = pdf::PreviewList{args.code, std::nullopt, args.userId};
    result.labelPos = args.previewViewport;
    result.jobMeta.set("type", "Email");
    base::JsonObject labels;
    for (int page = 9; page <= 10; ++page)
        labels.set(std::to_string(page),
                   base::Json(base::JsonObject{{"target", args.id.value_or("")}}));
    result.jobMeta.set("labels", std::move(labels));
    if (args.jobParms)
        result.jobMeta.set("parms", *args.jobParms);
    return result;
}

label::ProduceResult watchedProduce(const label::ProduceArgs&)
{
    label::ProduceResult result;
    result.pdf = "%PDF-";
    result.pageCount = 1;
    if (const label::DrawingTask* task = label::DrawingTask::current()) {
        // Sent as text, the nanosecond count keeps every digit, even beyond the 2^53 a double
        // holds exactly.
        result.jobMeta.set("deadline",
                           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              task->deadline().time_since_epoch())
                                              .count()));
        result.jobMeta.set("timeout", task->limits().timeout.count());
        result.jobMeta.set("timeoutKey", task->limits().timeoutKey);
    }
    return result;
}

} // namespace dravo::testing

int main(int argc, char** argv)
{
    // Tested before GoogleTest starts, so a worker never runs tests.
    if (argc == 2 && std::string_view(argv[1]) == dravo::label::kWorkerFlag)
        return dravo::label::serveWorker(dravo::testing::prepare);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
