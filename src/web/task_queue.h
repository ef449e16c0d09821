#pragma once

#include "web/application.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace dravo::web {

/// Internal requests run in the background: each task is a POST of its URL with the query
/// parameter `runId` set to this process's run id, served by the application in process on the
/// queue's own pool. Its answer is not used. Tasks added before `start` are held and run, in
/// the order added, once the queue starts; tasks added after `stop` are dropped.
class TaskQueue {
public:
    /// `app` must outlive the queue.
    TaskQueue(Application& app, std::string runId);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    /// Queues a task and returns at once. `queueName` is accepted for the callers' sake; every
    /// task runs on the one pool.
    void add(std::string url, FormParams params = {}, std::string_view queueName = "default");

    /// Runs the held tasks and every later one on `executor`.
    void start(Executor executor);
    /// Runs no further task; tasks that are running finish. Held tasks are dropped.
    void stop();

    /// Tasks added and not yet finished (held, waiting or running).
    std::size_t pending() const;
    const std::string& runId() const { return runId_; }

private:
    struct Task {
        std::string url;
        FormParams params;
    };
    void submit(Task task);
    void run(const Task& task);

    Application& app_;
    std::string runId_;
    mutable std::mutex mutex_;
    Executor executor_;
    std::deque<Task> held_;
    std::size_t pending_ = 0;
    bool stopped_ = false;
};

} // namespace dravo::web
