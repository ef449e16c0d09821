#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <vector>

namespace dravo::base {

/// Turns that several processes of one server share: at most `count` of them may hold one at
/// a time. A turn is one of `count` lock files in a folder, held by an advisory lock while a
/// process uses it; the kernel gives it back when its process ends, also when it is killed, so
/// a label worker ended at a deadline never keeps one.
///
/// The label workers share this way the waits for what lies outside a drawing (a picture's
/// address, a data script): each worker draws one task at a time, so a worker that waits holds
/// a whole worker, and without a bound across them a few requests would hold every one.
///
/// The turns are the processes'; within one process any thread may take and give back turns,
/// and no two threads hold the same one. One lock, the object's own, held only while a turn is
/// taken or given back.
class SharedTurns {
public:
    /// Opens (and creates) the lock files `turn-0` to `turn-{count - 1}` in `folder`, which is made
    /// too. SystemError when they cannot be opened.
    SharedTurns(const std::filesystem::path& folder, std::size_t count);

    /// Takes a free turn without waiting: its index, or -1 when every turn is held.
    int tryTake();
    /// Gives back the turn `index` taken by `tryTake`.
    void giveBack(int index);

private:
    std::vector<UniqueFd> files_;
    std::mutex mutex_;
    /// The turns a thread of this process holds.
    std::vector<bool> held_;
};

/// Makes the waits of this process share `turns` from now on (see `SharedWait`). Called once at
/// the start of a label worker; the turns live until the process ends.
void shareWaits(SharedTurns* turns);

/// One wait for what lies outside a drawing, under `RefuseWhenBusy`: it holds a shared turn for
/// its life, or, when every turn is held by other processes or threads, refuses with BusyError
/// and `refusal`. It does nothing outside `RefuseWhenBusy` (queued work waits for its turn
/// where it waits), in a process without shared waits, and within another wait of the same
/// thread: the nesting is counted per thread, as `RefuseWhenBusy` is kept.
class SharedWait {
public:
    explicit SharedWait(const char* refusal);
    ~SharedWait();
    SharedWait(const SharedWait&) = delete;
    SharedWait& operator=(const SharedWait&) = delete;

private:
    int turn_ = -1;
    bool nested_ = false;
};

} // namespace dravo::base
