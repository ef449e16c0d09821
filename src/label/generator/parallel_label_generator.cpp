#include "label/generator/parallel_label_generator.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "label/generator/drawing_task.h"
#include "label/generator/production_codec.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("tlmproc");
}

/// The first byte of a task says what it is.
/// A request's production (`ProduceNow`) is refused for now where the worker finds what it
/// needs in use (see `base::RefuseWhenBusy`), as it would be in this process. A task that a
/// drawing waits for comes `Limited`: that byte, the drawing's limits on one line, then the
/// task itself.
enum TaskKind : char { Produce = 'P', ProduceNow = 'N', Trial = 'T', Limited = 'L' };

std::string task(TaskKind kind, std::string body)
{
    body.insert(body.begin(), kind);
    return body;
}

/// A production's task, within the limits of the drawing `caller` that waits for it, if any.
/// The deadline travels as a time of the steady clock, which is the machine's monotonic clock
/// and so the worker's as well: a task that waited for a free worker has that much less time.
std::string productionTask(TaskKind kind, const DrawingTask* caller, const ProduceArgs& args)
{
    std::string production = task(kind, encodeArgs(args));
    if (!caller)
        return production;
    const DrawingLimits& limits = caller->limits();
    const auto deadline =
        std::chrono::duration_cast<std::chrono::nanoseconds>(caller->deadline().time_since_epoch());
    return task(Limited, base::format("{} {} {} {} {}\n", deadline.count(), limits.timeout.count(),
                                      limits.maxMemory, limits.budget, limits.timeoutKey) +
                             production);
}

/// The limits and the deadline a `Limited` task was handed with.
struct HandedLimits {
    DrawingLimits limits;
    std::chrono::steady_clock::time_point deadline;
};

/// Splits a `Limited` task (its bytes after the kind) into the limits it was handed and the
/// task itself. ValueError for bytes that `productionTask` did not make.
std::pair<HandedLimits, std::string_view> splitLimits(std::string_view body)
{
    const std::size_t end = body.find('\n');
    const std::vector<std::string> parts =
        base::split(body.substr(0, end == std::string_view::npos ? 0 : end), ' ');
    std::optional<std::int64_t> numbers[4];
    if (parts.size() == 5)
        for (std::size_t i = 0; i < 4; ++i)
            numbers[i] = base::parseInt(parts[i]);
    if (end == std::string_view::npos || parts.size() != 5 ||
        !std::all_of(std::begin(numbers), std::end(numbers),
                     [](const auto& n) { return n && *n >= 0; }))
        throw base::ValueError("a label worker task with malformed limits");
    HandedLimits handed;
    handed.deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(*numbers[0])));
    handed.limits.timeout = std::chrono::milliseconds(*numbers[1]);
    handed.limits.maxMemory = static_cast<std::uint64_t>(*numbers[2]);
    handed.limits.budget = static_cast<std::uint64_t>(*numbers[3]);
    handed.limits.timeoutKey = parts[4];
    return {std::move(handed), body.substr(end + 1)};
}

void childProcessor(int number)
{
    log().debug("TLM proc started {}", number);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    log().debug("TLM proc ended {}", number);
}

/// How much longer than its drawing's deadline a worker is given before it is ended. The worker
/// checks the same deadline and answers in words itself, which spares its restart: it does so
/// within some 20 ms of the deadline, and within 150 ms on a processor shared with eight busy
/// loops. A drawing that sits in work that never checks (a long layout, a library call) is
/// ended here instead, with the same answer, so that its caller hears within half a second of
/// the deadline.
constexpr auto kWorkerGrace = std::chrono::milliseconds(500);
/// What a worker holds before it draws (its program, fonts, the rasteriser): its memory
/// ceiling is the drawing's above this.
constexpr std::uint64_t kWorkerBase = std::uint64_t{256} << 20;

DesignFaultReport overLimit(WorkerLimitError::Limit limit, const DrawingLimits& limits)
{
    return {.reason = limit == WorkerLimitError::Limit::Memory ? overMemoryReason(limits)
                                                               : overTimeReason(limits)};
}

} // namespace

std::size_t labelWorkerCount(const base::Config& config)
{
    const std::int64_t count = config.integer("processor.count");
    const std::int64_t processors = std::max(1u, std::thread::hardware_concurrency());
    if (count < 1)
        throw base::ValueError("processor.count must be 0 (no pool) or a number of workers, not " +
                               std::to_string(count));
    return static_cast<std::size_t>(std::min(count, processors));
}

std::size_t waitingLabelWorkers(std::size_t workers)
{
    return std::max<std::size_t>(1, workers / 4);
}

ProduceResult doGenerate(const Producer& produce, const ProduceArgs& args)
{
    try {
        return produce(args);
    } catch (const std::exception&) {
        log().exception("doGenerator");
        return {};
    }
}

WorkerTask generatorTask(Producer produce)
{
    return [produce = std::move(produce)](std::string_view request) -> std::string {
        // The drawing that waits for this one ends it at its own deadline, and so do the data
        // scripts below it; queued work that nobody waits for is drawn within its own limits.
        std::optional<DrawingTask> watched;
        if (!request.empty() && request[0] == Limited) {
            const auto [handed, rest] = splitLimits(request.substr(1));
            watched.emplace(handed.limits, handed.deadline);
            request = rest;
        }
        if (request.empty())
            throw base::ValueError("an empty label worker task");
        const std::string_view body = request.substr(1);
        switch (request[0]) {
        case Produce:
            return encodeResult(doGenerate(produce, decodeArgs(body)));
        case ProduceNow: {
            const base::RefuseWhenBusy refuseWhenBusy;
            return encodeResult(doGenerate(produce, decodeArgs(body)));
        }
        case Trial:
            childProcessor(std::stoi(std::string(body)));
            return {};
        default:
            throw base::ValueError("an unknown label worker task");
        }
    };
}

ParallelLabelGenerator::ParallelLabelGenerator(const base::Config& config, Producer local,
                                               GeneratorPoolSettings pool)
    : config_(config), local_(std::move(local)), settings_(std::move(pool))
{
}

ParallelLabelGenerator::~ParallelLabelGenerator() = default;

ProduceResult ParallelLabelGenerator::produce(const ProduceArgs& args)
{
    if (!config_.flag("processor.count")) {
        ProduceResult result = doGenerate(local_, args);
        // Queued work is never refused: ended for now because the drawings beside it held too
        // much together, it is drawn again in its turn, once they have room.
        std::optional<DrawingTurn> turn;
        while (result.refusal && !base::RefuseWhenBusy::active() && !terminated()) {
            log().info("The production waits for room to draw: {}", *result.refusal);
            turn.reset(); // refused in its turn for another reason: it waits in line again
            turn.emplace(DrawingLimits::ofQueuedWork(config_), [this] { return terminated(); });
            if (terminated())
                break;
            if (DrawingTask* task = DrawingTask::current())
                task->restart();
            result = doGenerate(local_, args);
        }
        // The stop ends the data scripts of a production under way here, as it ends a worker's
        // task: either way the production did not finish, whatever it was drawn with.
        if (terminated())
            throw WorkerError("the server's stop ended the production");
        return result;
    }
    WorkerPool& workers = ensurePool();
    // The caller's task sets the limits where it runs one (a request's, a preview's), else
    // those of queued work do. The worker draws within the caller's limits and up to its
    // deadline, handed with the task, and answers a design fault itself there, its data
    // scripts ended with it; it is ended only where it does not answer in time.
    const DrawingTask* caller = DrawingTask::current();
    const DrawingLimits limits = caller ? caller->limits() : DrawingLimits::ofQueuedWork(config_);
    TaskLimits watched{.deadline = (caller ? caller->deadline()
                                           : std::chrono::steady_clock::now() + limits.timeout) +
                                   kWorkerGrace,
                       .maxMemory = limits.maxMemory + kWorkerBase};
    if (caller)
        watched.gone = [caller] { return caller->gone(); };
    try {
        const TaskKind kind = base::RefuseWhenBusy::active() ? ProduceNow : Produce;
        return decodeResult(workers.call(productionTask(kind, caller, args), watched));
    } catch (const WorkerLimitError& over) {
        ProduceResult failed;
        failed.pdf = over.what();
        if (over.limit() == WorkerLimitError::Limit::Caller)
            return failed;
        const DesignFaultReport report = overLimit(over.limit(), limits);
        log().warning("Production ended by its limits: {}", report.text());
        failed.pdf = report.text();
        failed.designFault = report;
        return failed;
    }
}

WorkerPool& ParallelLabelGenerator::ensurePool()
{
    std::lock_guard lock(poolLock_);
    if (pool_)
        return *pool_;
    if (terminated_)
        throw WorkerError("the label worker pool has been terminated");
    std::optional<int> maxTasks;
    if (!config_.at("processor.maxTasks").isNull()) {
        const std::int64_t limit = config_.integer("processor.maxTasks");
        if (limit < 1)
            throw base::ValueError("processor.maxTasks must be null or at least 1, not " +
                                   std::to_string(limit));
        maxTasks = static_cast<int>(std::min<std::int64_t>(limit, INT32_MAX));
    }
    const std::size_t size = labelWorkerCount(config_);
    log().info("Starting {} label workers", size);
    pool_ = std::make_unique<WorkerPool>(
        WorkerPoolOptions{.program = settings_.program,
                          .processes = size,
                          .maxTasks = maxTasks,
                          .setup = settings_.makeSetup ? settings_.makeSetup() : settings_.setup,
                          .errorOutput = settings_.errorOutput});
    return *pool_;
}

void ParallelLabelGenerator::sendToChild()
{
    WorkerPool& workers = ensurePool();
    for (int i = 0; i < 10; ++i)
        workers.submit(task(Trial, std::to_string(i)));
}

void ParallelLabelGenerator::terminate()
{
    std::lock_guard lock(poolLock_);
    terminated_ = true;
    if (pool_)
        pool_->terminate();
}

bool ParallelLabelGenerator::terminated()
{
    std::lock_guard lock(poolLock_);
    return terminated_;
}

WorkerPool* ParallelLabelGenerator::pool()
{
    std::lock_guard lock(poolLock_);
    return pool_.get();
}

} // namespace dravo::label
