#include "label/generator/worker_pool.h"

#include "base/child_process.h"
#include "base/log.h"
#include "label/generator/drawing_task.h"
#include "label/generator/message_socket.h"
#include "label/generator/worker_log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <variant>

namespace dravo::label {

namespace {

using namespace std::chrono_literals;

base::Logger& log()
{
    return base::logger("tlmproc");
}

/// How long a worker whose socket was closed may take to end before it is killed.
constexpr auto kRetireWait = 2000ms;

/// A worker's answer: its first byte says whether the task (or the set-up) succeeded, the rest
/// is the answer or the failure's text. No answer means that the worker has gone.
struct Answer {
    enum { Done, Failed, Lost } outcome;
    std::string text;
};

Answer read(std::optional<std::string> reply)
{
    if (!reply)
        return {Answer::Lost, "it ended"};
    if (reply->empty() || (*reply)[0] > 1)
        return {Answer::Lost, "it gave no answer"};
    return {(*reply)[0] == 0 ? Answer::Done : Answer::Failed, reply->substr(1)};
}

/// The worker's next answer; the log records it sends before it go to the server's log.
Answer receive(MessageSocket& socket)
{
    for (;;) {
        std::optional<std::string> reply = socket.receive();
        if (!reply || reply->empty() || (*reply)[0] != kLogRecordMark)
            return read(std::move(reply));
        relayLogRecord(*reply);
    }
}

/// How often a task's limits are looked at while its worker draws.
constexpr auto kLimitLook = 20ms;

/// The answer to a task, watched: past a limit of `limits` the worker is killed and the limit
/// named. Log records on the way go to the server's log as with `receive`.
std::variant<Answer, WorkerLimitError> watch(MessageSocket& socket, pid_t pid,
                                             const TaskLimits& limits)
{
    for (;;) {
        pollfd readable{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(kLimitLook.count()));
        if (ready < 0 && errno != EINTR)
            throw base::SystemError(std::string("label worker socket: ") + std::strerror(errno));
        if (ready > 0) {
            std::optional<std::string> reply = socket.receive();
            if (reply && !reply->empty() && (*reply)[0] == kLogRecordMark) {
                relayLogRecord(*reply);
                continue;
            }
            return read(std::move(reply));
        }
        std::optional<WorkerLimitError> over;
        if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline)
            over.emplace(WorkerLimitError::Limit::Time, "the task ran past its deadline");
        else if (limits.gone && limits.gone())
            over.emplace(WorkerLimitError::Limit::Caller, "the task's caller has gone");
        else if (limits.maxMemory != 0 && residentBytes(pid).value_or(0) > limits.maxMemory)
            over.emplace(WorkerLimitError::Limit::Memory,
                         "the task's worker grew past its memory ceiling of " +
                             std::to_string(limits.maxMemory >> 20) + " MiB");
        if (over) {
            ::kill(pid, SIGKILL);
            return *over;
        }
    }
}

} // namespace

struct WorkerPool::Worker {
    MessageSocket socket;
    base::ChildProcess process;
    /// The answer to the set-up message has been read.
    bool ready = false;
    int tasks = 0;
};

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options))
{
    slots_.resize(options_.processes);
    // Should one fail to start, the slots' destructors end those started before it.
    for (Slot& slot : slots_)
        slot.worker = startWorker();
}

WorkerPool::~WorkerPool()
{
    terminate();
    for (std::thread& thread : submitted_)
        thread.join();
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] {
        for (const Slot& slot : slots_)
            if (slot.busy)
                return false;
        return true;
    });
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::startWorker() const
{
    auto [ours, theirs] = MessageSocket::pair();
    base::ChildOptions child{.inheritEnvironment = true,
                             .descriptors = {{theirs.fd(), kWorkerSocket}},
                             .errorOutput = options_.errorOutput};
    auto worker = std::unique_ptr<Worker>(
        new Worker{std::move(ours),
                   base::ChildProcess(options_.program, {options_.program, kWorkerFlag}, child)});
    log().debug("Label worker {} started", worker->process.pid());
    // The worker prepares itself while others start; its answer is read before its first task.
    worker->socket.send(options_.setup);
    return worker;
}

void WorkerPool::retire(std::unique_ptr<Worker> worker)
{
    if (!worker)
        return;
    worker->socket.shutdown();
    if (!worker->process.wait(kRetireWait))
        worker->process.kill(); // the destructor reaps it
}

std::size_t WorkerPool::acquire()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_)
            throw WorkerError("the label worker pool has been terminated");
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].busy) {
                slots_[i].busy = true;
                return i;
            }
        }
        freed_.wait(lock);
    }
}

void WorkerPool::release(std::size_t slot)
{
    {
        std::lock_guard lock(mutex_);
        slots_[slot].busy = false;
    }
    freed_.notify_all();
}

std::string WorkerPool::call(const std::string& request, const TaskLimits& limits)
{
    const std::size_t slot = acquire();
    struct Release {
        WorkerPool& pool;
        std::size_t slot;
        ~Release() { pool.release(slot); }
    } release{*this, slot};
    return perform(slot, request, limits);
}

std::string WorkerPool::perform(std::size_t slot, const std::string& request,
                                const TaskLimits& limits)
{
    Worker* worker = nullptr;
    {
        // A worker that ended while idle is replaced before it is given a task. Reaping
        // happens under the lock, so `terminate` never signals a process id already reaped.
        std::unique_lock lock(mutex_);
        std::unique_ptr<Worker>& current = slots_[slot].worker;
        if (current && current->process.wait(0ms)) {
            log().warning("Label worker {} ended while idle: {}", current->process.pid(),
                          base::ChildProcess::describe(*current->process.status()));
            current.reset();
        }
        worker = current.get();
    }
    if (!worker) {
        std::unique_ptr<Worker> fresh = startWorker();
        std::lock_guard lock(mutex_);
        if (stopped_) {
            retire(std::move(fresh));
            throw WorkerError("the label worker pool has been terminated");
        }
        slots_[slot].worker = std::move(fresh);
        worker = slots_[slot].worker.get();
    }

    Answer answer;
    try {
        if (!worker->ready) {
            answer = receive(worker->socket);
            if (answer.outcome != Answer::Done) {
                // Another start would fail the same way; the next task tries again.
                const std::string fate = drop(slot);
                throw WorkerError("the label worker could not prepare itself: " + answer.text +
                                  " (" + fate + ")");
            }
            worker->ready = true;
        }
        worker->socket.send(request);
        auto watched = watch(worker->socket, worker->process.pid(), limits);
        if (auto* over = std::get_if<WorkerLimitError>(&watched)) {
            const std::string fate = drop(slot, true);
            replace(slot);
            log().warning("Label worker task ended: {} ({})", over->what(), fate);
            throw *over;
        }
        answer = std::get<Answer>(std::move(watched));
    } catch (const base::SystemError& e) {
        answer = {Answer::Lost, e.what()};
    }
    if (answer.outcome == Answer::Lost) {
        const std::string fate = drop(slot);
        replace(slot);
        throw WorkerError("the label worker ended during its task: " + answer.text + " (" + fate +
                          ")");
    }

    if (options_.maxTasks && ++worker->tasks >= *options_.maxTasks) {
        std::unique_ptr<Worker> done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(slots_[slot].worker);
        }
        retire(std::move(done));
    }
    if (answer.outcome == Answer::Failed)
        throw WorkerError("the label worker task failed: " + answer.text);
    return answer.text;
}

std::string WorkerPool::drop(std::size_t slot, bool ended)
{
    std::lock_guard lock(mutex_);
    std::unique_ptr<Worker> failed = std::move(slots_[slot].worker);
    const pid_t pid = failed->process.pid();
    // A worker that failed its set-up or lost its task may still run; it is not trusted again.
    failed->socket.shutdown();
    std::optional<int> status = failed->process.wait(200ms);
    if (!status) {
        failed->process.kill();
        status = failed->process.wait(kRetireWait);
    }
    const std::string end = status ? base::ChildProcess::describe(*status) : "still running";
    if (!ended)
        log().log(stopped_ ? base::LogLevel::Info : base::LogLevel::Error,
                  "Lost label worker {}: {}", pid, end);
    return "worker " + std::to_string(pid) + ": " + end;
}

void WorkerPool::replace(std::size_t slot)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
    }
    try {
        std::unique_ptr<Worker> fresh = startWorker();
        std::lock_guard lock(mutex_);
        if (stopped_)
            retire(std::move(fresh));
        else
            slots_[slot].worker = std::move(fresh);
    } catch (const base::Error& e) {
        // The slot stays empty; its next task tries again.
        log().error("No label worker could take the place of the one that failed: {}", e.what());
    }
}

void WorkerPool::submit(std::string request)
{
    std::lock_guard lock(mutex_);
    if (stopped_)
        throw WorkerError("the label worker pool has been terminated");
    submitted_.emplace_back([this, request = std::move(request)] {
        try {
            call(request);
        } catch (const base::Error& e) {
            log().error("A queued label worker task failed: {}", e.what());
        }
    });
}

void WorkerPool::terminate()
{
    std::vector<std::unique_ptr<Worker>> idle;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        for (Slot& slot : slots_) {
            if (!slot.worker)
                continue;
            if (slot.busy) {
                // Its caller sees the end at once and reaps the worker on its way out.
                ::kill(slot.worker->process.pid(), SIGKILL);
                slot.worker->socket.shutdown();
            } else {
                idle.push_back(std::move(slot.worker));
            }
        }
    }
    freed_.notify_all();
    for (std::unique_ptr<Worker>& worker : idle)
        retire(std::move(worker));
}

std::vector<pid_t> WorkerPool::pids() const
{
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const Slot& slot : slots_)
        if (slot.worker && !slot.worker->process.status())
            pids.push_back(slot.worker->process.pid());
    return pids;
}

} // namespace dravo::label
