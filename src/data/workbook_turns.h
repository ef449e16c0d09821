#pragma once

#include "base/busy.h"
#include "base/stop_signal.h"
#include "base/thread_heap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace dravo::data {

/// The bytes of the saves and reads whose workbooks are made or read at once, each weighed by its
/// update and by the file it reads: a workbook takes some ten times its update while it is made,
/// and the file it keeps sheets of several times its own bytes while it is read, so work side by
/// side is bounded by what it sends and reads, and work heavier than this is done alone.
constexpr std::size_t kTurnBudget = std::size_t(64) << 20;

/// The most that a workbook of ordinary proportions holds in memory once read, in times its
/// stored bytes: an xls file holds some two to five times its bytes, an xlsx some nine to
/// fourteen, and near thirty where every cell holds the same text. A file that holds more
/// (millions of cells of one short shared string, or one long one in many cells) is stopped
/// there and read again alone.
constexpr std::size_t kHeldPerStoredByte = 32;

class WorkbookTurns;

/// Room for the work on one workbook, given back when it goes.
class WorkbookTurn {
public:
    WorkbookTurn(WorkbookTurns& turns, std::size_t weight) : turns_(turns), weight_(weight) {}
    ~WorkbookTurn();
    WorkbookTurn(const WorkbookTurn&) = delete;
    WorkbookTurn& operator=(const WorkbookTurn&) = delete;

private:
    WorkbookTurns& turns_;
    std::size_t weight_;
};

/// The turns of saves and reads of spreadsheet files, weighed by the bytes of their update and
/// of the file they read (the spreadsheet editor's, the job data readers', the production forms'):
/// work is done side by side while it weighs at most `kTurnBudget` together, so that a small save
/// or read never waits behind a large one, while large ones take turns. Work that does not fit
/// waits until room is given back; smaller work that fits may pass it. What a turn of 1 MiB or more
/// freed goes back to the system before its room is given back: the C library keeps it in the arena
/// of the thread that held the workbook, and the work let in next, done on another thread, would
/// take as much again beside it.
///
/// One per process (a label worker has its own), shared by every request and drawing thread; one
/// mutex, its own, held only while a turn is taken or given back, and within it the stop
/// signal's while a waiting turn looks for the stop. A turn is taken before the database's
/// locks, and a thread holds one turn at a time: it gives its turn back before it waits for a
/// larger one, and a job data reader within another's records reads in the turn held there.
class WorkbookTurns {
public:
    /// Waits for room for work of `bytes`. BusyError, in words, once `stop` (the server's, when
    /// there is one) has come while it waits: work still waiting then is not begun, so that
    /// the stop does not wait for every workbook in line.
    [[nodiscard]] std::unique_ptr<WorkbookTurn> take(std::size_t bytes,
                                                     const base::StopSignal* stop)
    {
        const std::size_t weight = std::clamp<std::size_t>(bytes, 1, kTurnBudget);
        const auto fits = [&] { return used_ + weight <= kTurnBudget; };
        const auto stopped = [&] { return stop && stop->requested(); };
        std::unique_lock lock(mutex_);
        if (!fits()) {
            // Nothing tells the turns of the stop: they look for it as they wait, and once more
            // when room comes, which may come just after the stop, before they looked.
            while (!stopped() && !room_.wait_for(lock, kStopLook, fits)) {
            }
            if (stopped())
                throw base::BusyError(kStoppingText);
        }
        used_ += weight;
        try {
            return std::make_unique<WorkbookTurn>(*this, weight);
        } catch (...) {
            used_ -= weight;
            throw;
        }
    }

private:
    friend class WorkbookTurn;

    void giveBack(std::size_t weight)
    {
        // A small turn frees too little to be worth a walk of every arena: the server's
        // periodic release takes it once the request has ended.
        if (weight >= kReleaseWeight)
            base::releaseFreeMemory();
        {
            const std::lock_guard lock(mutex_);
            used_ -= weight;
        }
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t used_ = 0; // the weights of the turns held

    static constexpr std::size_t kReleaseWeight = std::size_t(1) << 20;
    static constexpr std::chrono::milliseconds kStopLook{100};
    static constexpr const char* kStoppingText =
        "The server is stopping. Try again once it has started again.";
};

/// The turns of this process.
WorkbookTurns& workbookTurns();

} // namespace dravo::data
