#include "label/generator/drawing_task.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/format.h"
#include "base/thread_heap.h"
#include "label/description/design_fault.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <unistd.h>

namespace dravo::label {

namespace {

using namespace std::chrono_literals;

thread_local DrawingTask* outermost = nullptr;

/// The outermost drawings of this process running now, and those begun since it started.
std::atomic<std::uint64_t> running{0};
std::atomic<std::uint64_t> begun{0};

/// How often the memory and the caller are looked at: reading them costs a system call, and a
/// drawing that grows by a gigabyte needs longer than this.
constexpr auto kLookEvery = 5ms;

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

} // namespace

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
    const double mebi = number(config, "drawing.maxMemory", 1024);
    if (!(mebi >= 16 && mebi <= 1048576))
        throw base::ValueError("drawing.maxMemory must be a number of MiB from 16 to 1048576");
    limits.maxMemory = static_cast<std::uint64_t>(mebi) << 20;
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
    : limits_(limits), gone_(std::move(gone)),
      deadline_(std::chrono::steady_clock::now() + limits.timeout), nextLook_(deadline_)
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
    nextLook_ = std::chrono::steady_clock::now() + kLookEvery;
}

DrawingTask::~DrawingTask()
{
    if (!outermost_)
        return;
    outermost = nullptr;
    setCurrent(nullptr);
    --running;
}

DrawingTask* DrawingTask::current()
{
    return outermost;
}

void DrawingTask::check()
{
    if (!outermost_) {
        if (outermost)
            outermost->check();
        return;
    }
    base::RefuseWhenBusy::rethrowRefusal();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_)
        overTime();
    if (now < nextLook_)
        return;
    nextLook_ = now + kLookEvery;
    if (gone())
        throw DrawingCancelled("the caller has gone; the drawing was given up");
    if (taken() > limits_.maxMemory)
        throwDesignFault({.reason = overMemoryReason(limits_)});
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

} // namespace dravo::label
