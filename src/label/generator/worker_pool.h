#pragma once

#include "base/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dravo::label {

/// A task that did not come back: its worker process ended during it, could not be started or
/// prepared, or the task body raised. The message says which, with the worker's own text.
class WorkerError : public base::Error {
public:
    using base::Error::Error;
};

/// A task ended by the limits its caller gave (see `TaskLimits`). Past the deadline or the
/// memory ceiling its worker was ended and another started in its place.
class WorkerLimitError : public WorkerError {
public:
    enum class Limit { Time, Memory, Caller };
    WorkerLimitError(Limit limit, const std::string& message) : WorkerError(message), limit_(limit)
    {
    }
    Limit limit() const { return limit_; }

private:
    Limit limit_;
};

/// What one task may take. A worker that goes past a limit is killed at once: a drawing that
/// runs away cannot be stopped any other way, and its memory goes back with the process.
struct TaskLimits {
    /// When the answer must be back; nothing: no limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// The most resident memory the worker may hold while it performs the task; 0: no limit.
    std::uint64_t maxMemory = 0;
    /// Asked while the task runs: true when nobody waits for its answer any more.
    std::function<bool()> gone;
};

/// How a pool starts its workers.
struct WorkerPoolOptions {
    /// The program of every worker, an absolute path: normally this program's own executable,
    /// which takes the role of a worker when started with `kWorkerFlag`.
    std::string program;
    /// The workers kept.
    std::size_t processes = 1;
    /// Tasks a worker performs before a fresh one takes its place; nothing: no limit.
    std::optional<int> maxTasks;
    /// The first message of every worker, from which it prepares itself once.
    std::string setup;
    /// The descriptor that becomes the worker's standard error (its log); -1: none.
    int errorOutput = 2;
};

/// The command-line flag by which a program knows that it was started as a label worker.
inline constexpr const char* kWorkerFlag = "--multiprocessing-fork";
/// The descriptor on which a worker finds its socket.
inline constexpr int kWorkerSocket = 3;

/// A fixed number of worker processes, each a new run of `program` with `kWorkerFlag`, that
/// perform tasks one at a time: `call` hands one task's bytes to a free worker and blocks
/// until its answer is back. Callers beyond the number of workers wait for one to be free.
///
/// A worker is started through `posix_spawn` with the environment of this process, its end of
/// a socket pair as descriptor `kWorkerSocket`, and no other descriptor of this process. It
/// prepares itself from `setup`, then ends when its socket closes. A worker that dies fails
/// only the task it was performing, and another is started in its place; every worker that
/// ends is reaped. Destroying the pool ends every worker and waits until none is left. The log
/// records a worker sends on its socket (see `serveWorker`) are read with its answers and go to
/// this process's loggers.
///
/// All members may be called from any thread.
class WorkerPool {
public:
    /// Starts the workers (they prepare themselves in parallel and are awaited at their first
    /// task). SystemError when one cannot be started; those started are ended again.
    explicit WorkerPool(WorkerPoolOptions options);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Performs one task in a worker and gives its answer. WorkerLimitError when it went past
    /// one of `limits` (the worker is replaced); WorkerError when the task did not come back
    /// (see there) or the pool was terminated.
    std::string call(const std::string& request, const TaskLimits& limits = {});
    /// Queues a task without waiting; its answer and failure are only logged.
    void submit(std::string request);
    /// Ends all workers at once: tasks under way fail with WorkerError, later calls too.
    void terminate();

    /// The process ids of the workers alive now.
    std::vector<pid_t> pids() const;
    std::size_t size() const { return slots_.size(); }

private:
    struct Worker;
    struct Slot {
        std::unique_ptr<Worker> worker;
        bool busy = false;
    };

    std::unique_ptr<Worker> startWorker() const;
    /// Ends a worker that performs no task: closes its socket and reaps it.
    static void retire(std::unique_ptr<Worker> worker);
    /// Takes a free slot, waiting while all are busy.
    std::size_t acquire();
    void release(std::size_t slot);
    std::string perform(std::size_t slot, const std::string& request, const TaskLimits& limits);
    /// Takes a failed worker out of its slot and reaps it; how it ended, in words. A worker
    /// that the pool ended itself for a task's limits is no fault to report as an error.
    std::string drop(std::size_t slot, bool ended = false);
    /// Starts a worker in an empty slot, unless the pool has been terminated.
    void replace(std::size_t slot);

    const WorkerPoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Slot> slots_;
    bool stopped_ = false;
    std::vector<std::thread> submitted_;
};

} // namespace dravo::label
