#include "web/task_queue.h"

#include "base/log.h"
#include "base/text.h"

namespace dravo::web {

namespace {

base::Logger& log()
{
    return base::logger("qlxtask");
}

/// A task's URL for the log: the path alone, since a query may carry a token.
std::string_view pathOf(std::string_view url)
{
    return url.substr(0, url.find('?'));
}

} // namespace

TaskQueue::TaskQueue(Application& app, std::string runId) : app_(app), runId_(std::move(runId)) {}

TaskQueue::~TaskQueue()
{
    stop();
}

void TaskQueue::add(std::string url, FormParams params)
{
    queue(Task{std::move(url), std::move(params), {}});
}

void TaskQueue::addStep(std::string name, std::function<void()> step)
{
    queue(Task{std::move(name), {}, std::move(step)});
}

void TaskQueue::queue(Task task)
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        log().info("Task {} dropped: the queue has stopped", pathOf(task.url));
        return;
    }
    ++pending_;
    if (!executor_) {
        held_.push_back(std::move(task));
        return;
    }
    lock.unlock();
    submit(std::move(task));
}

void TaskQueue::start(Executor executor)
{
    std::deque<Task> held;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || executor_)
            return;
        executor_ = std::move(executor);
        held.swap(held_);
    }
    for (Task& task : held)
        submit(std::move(task));
}

void TaskQueue::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_ -= held_.size();
    held_.clear();
}

std::size_t TaskQueue::pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

void TaskQueue::submit(Task task)
{
    try {
        executor_([this, task = std::move(task)] { run(task); });
    } catch (...) {
        log().exception("deferToThreadPool");
        std::lock_guard lock(mutex_);
        --pending_;
    }
}

void TaskQueue::run(const Task& task)
{
    bool stopped;
    {
        std::lock_guard lock(mutex_);
        stopped = stopped_;
    }
    if (!stopped && task.step) {
        try {
            task.step();
        } catch (...) {
            log().exception("Task {} failed", task.url);
        }
    } else if (!stopped) {
        std::string url = task.url;
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += "runId=" + base::percentEncode(runId_);
        try {
            net::HttpResponse answer = app_.getResponse("POST", url, task.params);
            if (answer.status >= 400)
                log().warning("Task {} answered {}", pathOf(task.url), answer.status);
        } catch (...) {
            log().exception("Task {} failed", pathOf(task.url));
        }
    }
    std::lock_guard lock(mutex_);
    --pending_;
}

} // namespace dravo::web
