#include "label/generator/drawing_task.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/format.h"
#include "base/log.h"
#include "base/thread_heap.h"
#include "label/description/design_fault.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace dravo::label {

namespace {

using namespace std::chrono_literals;

thread_local DrawingTask* outermost = nullptr;
/// Its thread holds the `DrawingTurn`.
thread_local bool holdsTurn = false;

/// The outermost drawings of this process running now, and those begun since it started.
std::atomic<std::uint64_t> running{0};
std::atomic<std::uint64_t> begun{0};
/// What they hold together, each as it last looked at its memory.
std::atomic<std::uint64_t> heldTogether{0};

/// How often the memory and the caller are looked at: reading them costs a system call, and a
/// drawing that grows by a gigabyte needs longer than this.
constexpr auto kLookEvery = 5ms;
/// The heap its thread may take before the memory is looked at sooner.
constexpr std::int64_t kLookAfter = std::int64_t{32} << 20;

double number(const base::Config& config, std::string_view key, double fallback)
{
    const base::Json* value = config.find(key);
    if (!value || value->isNull())
        return fallback;
    if (!value->isNumber())
        throw base::ValueError(base::format("{} must be a number", key));
    return value->asReal();
}

std::string mebibytes(std::uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

base::Logger& log()
{
    static base::Logger& logger = base::logger("drawing");
    return logger;
}

std::uint64_t mebiSetting(const base::Config& config, std::string_view key, double fallback)
{
    const double mebi = number(config, key, fallback);
    if (!(mebi >= 16 && mebi <= 1048576))
        throw base::ValueError(base::format("{} must be a number of MiB from 16 to 1048576", key));
    return static_cast<std::uint64_t>(mebi) << 20;
}

} // namespace

const char* const kDrawingTooMuch =
    "The server is drawing too much at once right now. Try again in a moment.";

std::string overTimeReason(const DrawingLimits& limits)
{
    return base::format("drawing took longer than {} s, the limit {}: draw fewer labels at once",
                        static_cast<double>(limits.timeout.count()) / 1000, limits.timeoutKey);
}

std::string overMemoryReason(const DrawingLimits& limits)
{
    return base::format("drawing needed more than {}, the limit drawing.maxMemory: draw fewer "
                        "or smaller labels at once",
                        mebibytes(limits.maxMemory));
}

namespace {

DrawingLimits limitsOf(const base::Config& config, std::string key, double fallback)
{
    DrawingLimits limits;
    const double seconds = number(config, key, fallback);
    if (!(seconds >= 0.1 && seconds <= 86400))
        throw base::ValueError(key + " must be a number of seconds from 0.1 to 86400");
    limits.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    limits.timeoutKey = std::move(key);
    limits.maxMemory = mebiSetting(config, "drawing.maxMemory", 1024);
    limits.budget = mebiSetting(config, "drawing.memoryBudget", 2048);
    return limits;
}

} // namespace

DrawingLimits DrawingLimits::fromConfig(const base::Config& config)
{
    return limitsOf(config, "drawing.timeout", 30);
}

DrawingLimits DrawingLimits::ofQueuedWork(const base::Config& config)
{
    return limitsOf(config, "drawing.jobTimeout", 600);
}

std::optional<std::uint64_t> residentBytes(pid_t pid)
{
    std::ifstream statm(pid == 0 ? std::string("/proc/self/statm")
                                 : "/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(statm >> size >> resident))
        return std::nullopt;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

DrawingTask::DrawingTask(const DrawingLimits& limits, Gone gone)
    : DrawingTask(limits, std::chrono::steady_clock::now() + limits.timeout, std::move(gone))
{
}

DrawingTask::DrawingTask(const DrawingLimits& limits,
                         std::chrono::steady_clock::time_point deadline, Gone gone)
    : limits_(limits), gone_(std::move(gone)), deadline_(deadline), nextLook_(deadline_)
{
    if (outermost)
        return;
    outermost = this;
    outermost_ = true;
    setCurrent(this);
    begun_ = ++begun;
    alone_ = ++running == 1;
    startMemory_ = residentBytes().value_or(0);
    startHeap_ = base::threadHeapBytes();
    lookedHeap_ = startHeap_;
    nextLook_ = std::chrono::steady_clock::now() + kLookEvery;
}

DrawingTask::~DrawingTask()
{
    if (!outermost_)
        return;
    sumUpRepeats();
    outermost = nullptr;
    setCurrent(nullptr);
    publish(0);
    --running;
}

DrawingTask* DrawingTask::current()
{
    return outermost;
}

bool DrawingTask::firstOfDrawing(base::Logger& logger, std::string_view message,
                                 std::string_view repeats, const void* source)
{
    if (!outermost_)
        return outermost ? outermost->firstOfDrawing(logger, message, repeats, source) : true;
    auto seen = std::find_if(repeated_.begin(), repeated_.end(), [&](const Repeated& r) {
        return r.logger == &logger && r.message == message;
    });
    if (seen == repeated_.end()) {
        repeated_.push_back({&logger, std::string(message), std::string(repeats)});
        seen = std::prev(repeated_.end());
    }
    if (seen->sources.size() < kLoggedSources && seen->sources.insert(source).second)
        return true;
    ++seen->count;
    return false;
}

void DrawingTask::sumUpRepeats() noexcept
{
    for (const Repeated& seen : repeated_)
        if (seen.count)
            try {
                seen.logger->warning(seen.repeats, seen.count);
            } catch (...) {
                // The drawing is over either way; a warning that cannot be made is lost.
            }
    repeated_.clear();
}

void DrawingTask::check()
{
    if (!outermost_) {
        if (outermost)
            outermost->check();
        return;
    }
    base::RefuseWhenBusy::rethrowRefusal();
    if (refused_)
        throw *refused_;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_)
        overTime();
    // A look at once where its thread took much since the last: a picture's pixels arrive in
    // one piece, and a drawing that may not hold them ends before it fills them.
    const std::int64_t heap = base::threadHeapBytes();
    if (now < nextLook_ && heap - lookedHeap_ < kLookAfter)
        return;
    nextLook_ = now + kLookEvery;
    lookedHeap_ = heap;
    if (gone())
        throw DrawingCancelled("the caller has gone; the drawing was given up");
    const std::uint64_t charge = taken();
    if (charge > limits_.maxMemory) {
        publish(0); // given back as the drawing unwinds
        throwDesignFault({.reason = overMemoryReason(limits_)});
    }
    publish(charge);
    if (heldTogether.load(std::memory_order_relaxed) > limits_.budget)
        shareBudget(charge);
}

void DrawingTask::restart()
{
    if (!outermost_)
        return;
    refused_.reset();
    publish(0);
    const auto now = std::chrono::steady_clock::now();
    deadline_ = now + limits_.timeout;
    nextLook_ = now + kLookEvery;
    begun_ = begun;
    alone_ = running == 1;
    startMemory_ = residentBytes().value_or(0);
    startHeap_ = base::threadHeapBytes();
    lookedHeap_ = startHeap_;
}

void DrawingTask::publish(std::uint64_t charge)
{
    if (charge == published_)
        return;
    // Unsigned arithmetic wraps, so that adding the difference takes off what shrank.
    heldTogether.fetch_add(charge - published_, std::memory_order_relaxed);
    published_ = charge;
}

void DrawingTask::shareBudget(std::uint64_t charge)
{
    const std::uint64_t drawings = running.load(std::memory_order_relaxed);
    if (holdsTurn || drawings < 2 || charge <= limits_.budget / drawings)
        return;
    const std::uint64_t together = heldTogether.load(std::memory_order_relaxed);
    // What it holds goes back as it unwinds: the drawings beside it see the room at once, and
    // no second one is ended for the same excess.
    publish(0);
    log().warning("A drawing was refused for now: it held {} of the {} that {} drawings held "
                  "together, more than its share of drawing.memoryBudget ({})",
                  mebibytes(charge), mebibytes(together), drawings, mebibytes(limits_.budget));
    refused_.emplace(kDrawingTooMuch);
    if (base::RefuseWhenBusy::active())
        base::RefuseWhenBusy::refuse(*refused_);
    throw *refused_;
}

std::uint64_t DrawingTask::taken() const
{
    // Alone, every page the process gained is this drawing's; beside others, only what its own
    // thread took is, since theirs would be charged to it too.
    if (alone_ && begun == begun_) {
        const std::uint64_t memory = residentBytes().value_or(0);
        return memory > startMemory_ ? memory - startMemory_ : 0;
    }
    const std::int64_t heap = base::threadHeapBytes() - startHeap_;
    return heap > 0 ? static_cast<std::uint64_t>(heap) : 0;
}

void DrawingTask::overTime() const
{
    throwDesignFault({.reason = overTimeReason(limits_)});
}

void checkDrawing()
{
    if (outermost)
        outermost->check();
}

bool firstInDrawing(base::Logger& logger, std::string_view message, std::string_view repeats,
                    const void* source)
{
    return !outermost || outermost->firstOfDrawing(logger, message, repeats, source);
}

std::uint64_t drawingsHold()
{
    return heldTogether.load(std::memory_order_relaxed);
}

namespace {

/// The line of queued work refused for the budget, in the order refused, and whether one
/// holds the turn.
struct TurnLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint64_t> waiting;
    std::uint64_t tickets = 0;
    bool held = false;
};

TurnLine& turnLine()
{
    static TurnLine line;
    return line;
}

} // namespace

DrawingTurn::DrawingTurn(const DrawingLimits& limits, const std::function<bool()>& stop)
{
    const auto earliest = std::chrono::steady_clock::now() + 1s;
    // While it waits, the drawing of its thread holds nothing: the drawings beside it have
    // the shares of those that run.
    const bool paused = outermost != nullptr;
    if (paused)
        --running;
    TurnLine& line = turnLine();
    std::unique_lock lock(line.mutex);
    ticket_ = ++line.tickets;
    line.waiting.push_back(ticket_);
    std::optional<std::chrono::steady_clock::time_point> firstSince;
    for (;;) {
        if (line.waiting.front() == ticket_ && !line.held) {
            const auto now = std::chrono::steady_clock::now();
            if (!firstSince)
                firstSince = now;
            if ((now >= earliest && drawingsHold() < limits.budget / 2) ||
                now >= *firstSince + kLongestTurnWait) {
                line.waiting.pop_front();
                line.held = held_ = holdsTurn = true;
                break;
            }
        }
        line.changed.wait_for(lock, 50ms);
        lock.unlock();
        const bool stopped = stop && stop();
        lock.lock();
        if (stopped) {
            std::erase(line.waiting, ticket_);
            line.changed.notify_all();
            break;
        }
    }
    lock.unlock();
    if (paused)
        ++running;
}

DrawingTurn::~DrawingTurn()
{
    if (!held_)
        return;
    TurnLine& line = turnLine();
    {
        std::lock_guard lock(line.mutex);
        line.held = false;
    }
    holdsTurn = false;
    line.changed.notify_all();
}

bool DrawingTurn::heldHere()
{
    return holdsTurn;
}

std::size_t DrawingTurn::waiting()
{
    TurnLine& line = turnLine();
    std::lock_guard lock(line.mutex);
    return line.waiting.size();
}

} // namespace dravo::label
