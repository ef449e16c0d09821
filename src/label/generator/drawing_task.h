#pragma once

#include "base/busy.h"
#include "base/error.h"
#include "base/work_watch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

namespace dravo::base {
class Config;
class Logger;
} // namespace dravo::base

namespace dravo::label {

/// What one drawing task may take: its time (seconds) and `drawing.maxMemory` (MiB), and what
/// the drawings of one process may hold together, `drawing.memoryBudget` (MiB).
struct DrawingLimits {
    std::chrono::milliseconds timeout{30'000};
    std::uint64_t maxMemory = std::uint64_t{1024} << 20;
    std::uint64_t budget = std::uint64_t{2048} << 20;
    /// The setting that gave `timeout`, named where a drawing ends at it.
    std::string timeoutKey = "drawing.timeout";

    /// The limits of a drawing that someone waits for (a request's): `drawing.timeout`. The
    /// defaults for keys the configuration lacks; ValueError for a value out of range.
    static DrawingLimits fromConfig(const base::Config& config);
    /// The limits of queued work (a job's production, a design's preview), which may draw
    /// far more: `drawing.jobTimeout`.
    static DrawingLimits ofQueuedWork(const base::Config& config);
};

/// The reasons in words that a drawing past its limits ends with.
std::string overTimeReason(const DrawingLimits& limits);
std::string overMemoryReason(const DrawingLimits& limits);
/// The refusal for now of a drawing that held more than its share of the budget.
extern const char* const kDrawingTooMuch;

/// The drawing was given up because the one who asked for it has gone (closed his
/// connection): nobody is left to answer.
class DrawingCancelled : public base::Error {
public:
    using base::Error::Error;
};

/// The resident memory of process `pid` in bytes (0 for this process); nothing when it cannot
/// be read (the process has ended).
std::optional<std::uint64_t> residentBytes(pid_t pid = 0);

/// One drawing task on the calling thread: a request's labels, a preview, a job's production.
/// While it lives, `check` (and `checkDrawing` anywhere below it) ends the drawing once it has
/// run past its deadline, once it has taken more than its memory ceiling since it began, or
/// once `gone` says that its caller has gone away. Past a limit the drawing ends as a design
/// fault that names the limit, since it is the design or its data that asks for more; a caller
/// gone ends it as DrawingCancelled. A refusal kept by the thread's `base::RefuseWhenBusy` is
/// raised again as well. The outermost task is its thread's `base::WorkWatch`, so that a data
/// script's wait ends with the drawing.
///
/// A drawing is charged for its own memory only. While no other drawing of this process runs
/// beside it (a label worker draws one task at a time), that is the growth of the process's
/// resident memory, which counts what the libraries below take as well; once another one has
/// run beside it, the growth of its own thread's heap (`base::threadHeapBytes`).
///
/// The drawings that run in one process at once hold at most `DrawingLimits::budget` together.
/// Each publishes its charge into a sum of the process whenever it looks at its memory; once
/// the sum is past the budget, a drawing that holds more than its share (the budget divided by
/// the drawings running) ends with BusyError and `kDrawingTooMuch`, kept by the thread's
/// `base::RefuseWhenBusy` where there is one; the drawings beside it that hold less go on. A
/// drawing that runs alone is held by its own ceiling only, and so is the one that holds the
/// `DrawingTurn`. Queued work that ends so is drawn again in its turn (see `DrawingTurn` and
/// `restart`).
///
/// A failure that a design repeats on every label (a barcode whose kind cannot take its data, a
/// picture that cannot be loaded or opened)
/// is logged in full once a drawing for each field it comes from, and for at most
/// `kLoggedSources` fields: `firstOfDrawing` counts the repeats, and the end of the outermost
/// task sums them up in one warning.
///
/// Per thread: each task, and the outermost task of its thread, with the repeats it counts.
/// Per process: the count of the drawings running and the sum of their charges, both atomic and
/// kept without a lock, so that a look at them costs a drawing nothing while the sum is below the
/// budget.
///
/// Tasks nest: an inner one (a label run within a request's task) leaves the outer one in
/// charge. A task belongs to the thread that made it and must end on it; the count of the
/// drawings that run at once is the process's.
class DrawingTask final : public base::WorkWatch {
public:
    using Gone = std::function<bool()>;

    explicit DrawingTask(const DrawingLimits& limits, Gone gone = {});
    /// A task whose deadline was set before it began: the part of a request's drawing that
    /// a label worker draws ends at the request's deadline, not `limits.timeout` from when the
    /// worker took it up.
    DrawingTask(const DrawingLimits& limits, std::chrono::steady_clock::time_point deadline,
                Gone gone = {});
    ~DrawingTask() override;
    DrawingTask(const DrawingTask&) = delete;
    DrawingTask& operator=(const DrawingTask&) = delete;

    /// The outermost task of the calling thread, or null.
    static DrawingTask* current();

    /// Raises what ends the drawing, as above. The clock is read at every call, the memory
    /// and the caller at most every few milliseconds, and at once where the thread's heap has
    /// grown by tens of MiB since the last look.
    void check() override;

    const DrawingLimits& limits() const { return limits_; }
    std::chrono::steady_clock::time_point deadline() const override { return deadline_; }
    /// Whether the caller has gone; false without a way to tell.
    bool gone() const { return gone_ && gone_(); }

    /// Begins the drawing anew, as queued work drawn again after a refusal for now: its
    /// deadline and its memory count from now.
    void restart();

    /// Whether the failure `message` of `logger` that comes from `source` (the field that
    /// failed) is to be logged in full: the first time in this drawing for each source it is,
    /// for up to `kLoggedSources` sources; later times are counted instead, and the drawing's
    /// end writes one warning of `logger`, `repeats` with {} for their count. The outermost
    /// task keeps the count, so a drawing is the outermost task of its thread.
    bool firstOfDrawing(base::Logger& logger, std::string_view message, std::string_view repeats,
                        const void* source);

    /// The sources of one failure that a drawing logs in full at most.
    static constexpr std::size_t kLoggedSources = 100;

private:
    /// A failure that this drawing logged once, and how often it came again.
    struct Repeated {
        base::Logger* logger;
        std::string message;
        std::string repeats;
        std::unordered_set<const void*> sources; // those logged in full
        std::uint64_t count = 0;
    };

    /// Writes the warnings of the failures that came again.
    void sumUpRepeats() noexcept;
    [[noreturn]] void overTime() const;
    /// Makes `charge` this drawing's part of the process's sum.
    void publish(std::uint64_t charge);
    /// Ends the drawing for now where it holds more than its share of the budget.
    void shareBudget(std::uint64_t charge);
    /// The memory this drawing has taken since it began, as above.
    std::uint64_t taken() const;

    DrawingLimits limits_;
    Gone gone_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point nextLook_;
    std::uint64_t startMemory_ = 0;
    std::int64_t startHeap_ = 0;
    /// Its thread's heap at the last look at the memory.
    std::int64_t lookedHeap_ = 0;
    /// This drawing's part of the process's sum.
    std::uint64_t published_ = 0;
    /// The refusal it ended with, raised again at every check after.
    std::optional<base::BusyError> refused_;
    /// The number of drawings begun in this process when this one began.
    std::uint64_t begun_ = 0;
    /// No other drawing ran when this one began.
    bool alone_ = false;
    bool outermost_ = false;
    std::vector<Repeated> repeated_;
};

/// `check` of the calling thread's task; nothing without one.
void checkDrawing();

/// `DrawingTask::firstOfDrawing` of the calling thread's task; true where no drawing runs, so
/// that a failure outside any drawing is logged every time.
bool firstInDrawing(base::Logger& logger, std::string_view message, std::string_view repeats,
                    const void* source);

/// What sums up the barcodes of a drawing that could not be drawn after its first ("Barcode").
inline constexpr std::string_view kMoreBarcodes =
    "{} more barcodes of this drawing could not be drawn; the first of each field was logged";

/// What sums up the pictures of a drawing that could not be loaded or opened after their first
/// ("Could not open bitmap", "Error loading").
inline constexpr std::string_view kMorePictures =
    "{} more pictures of this drawing could not be loaded or opened; the first of each field was "
    "logged";

/// What the drawings of this process hold together now, as they last published it.
std::uint64_t drawingsHold();

/// The turn of queued work (a job's production, a preview, a master's pre-production) that was
/// refused for now for the budget, to be drawn again. Made on the thread that draws again, it
/// waits in the line of such work, in the order refused, until it is first, no other holds the
/// turn, and the drawings of this process hold less than half of `limits.budget` (after a
/// second at least), or until it has been first for `kLongestTurnWait`, so that drawings that
/// keep the sum above half hold it back no longer than that; or until `stop` says so (looked
/// at every 50 ms). While it waits, its thread's drawing counts as none running.
///
/// While it lives its thread draws first: its drawing is not refused for the budget again,
/// but held by its own ceiling alone, as a drawing alone is, and the drawings beside it over
/// their share are refused instead. So queued work is refused for the budget once at most,
/// and a drawing that needs more than the whole budget is drawn in its turn, not again and
/// again.
///
/// Per process: the line and its one holder, guarded by one lock of their own, under which no
/// other lock is taken and nothing is drawn (`stop` is asked without it). The work that waits
/// may hold its caller's locks (a master's production lock); the holder draws without waiting
/// for anyone in the line. Per thread: whether it holds the turn.
class DrawingTurn {
public:
    DrawingTurn(const DrawingLimits& limits, const std::function<bool()>& stop);
    ~DrawingTurn();
    DrawingTurn(const DrawingTurn&) = delete;
    DrawingTurn& operator=(const DrawingTurn&) = delete;

    /// Whether the calling thread holds the turn.
    static bool heldHere();
    /// The queued work that waits in the line now.
    static std::size_t waiting();

private:
    std::uint64_t ticket_ = 0;
    bool held_ = false;
};

/// How long the first in the line waits for the drawings to make room before it draws.
inline constexpr std::chrono::seconds kLongestTurnWait{10};

} // namespace dravo::label
