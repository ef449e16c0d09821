#pragma once

#include "web/application.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dravo::web {

/// Background work on the queue's own pool. A task is either an internal request, a POST of
/// its URL with the query parameter `runId` set to this process's run id, served by the
/// application in process (its answer is not used), or a step of this process called directly.
/// Tasks added before `start` are held and run, in the order added, once the queue starts;
/// tasks added after `stop` are dropped. Both kinds count in `pending`, so that a stop waits
/// for either.
///
/// Shared by every thread of the process: the held tasks, the lanes with their groups' and owners'
/// turns (and which kind of group ran last) and the count are the process's, and every member may
/// be called from any thread; nothing is kept per thread. One lock (`mutex_`) guards all of it; no
/// other lock but the log's is taken while it is held, and it is never held while a task runs or is
/// handed to the executor.
class TaskQueue {
public:
    /// `app` must outlive the queue.
    TaskQueue(Application& app, std::string runId);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    /// Queues a request task and returns at once. Every task runs on the one pool.
    void add(std::string url, FormParams params = {});
    /// Queues `step` and returns at once. `name` says in the log what failed, should `step`
    /// throw; the queue goes on either way.
    void addStep(std::string name, std::function<void()> step);
    /// Queues a request task in the lane of its URL, whose tasks run one at a time, so that
    /// background work that many visitors can ask for at once (a design's preview) takes one
    /// pool thread however much of it waits. A task equal to one that still waits in the lane
    /// (same URL and parameters) is dropped: the waiting one does its work.
    ///
    /// The tasks of a lane take turns by `owner` (whose work it is: a user or a visitor's
    /// identity), so that one owner's backlog holds another's task back by at most the task
    /// that runs. The next to run is the first waiting task, in the order added, of the owner
    /// who waited longest: since he came, or since his last task ended. So an owner who comes
    /// while another's task runs goes before the rest of that owner's backlog, and one who
    /// comes later goes after it: however many owners come, each waits for those that were
    /// there when he came or when his own task ended.
    ///
    /// Owners may come in a `group` (the visitors of one client address), which takes its turns
    /// among the others as one owner does, its owners taking the group's turns among them in
    /// the same way: so owners who keep coming anew within a group (a client that drops its
    /// visitor's identity every time) hold back the other groups by one task at most. Without
    /// a group an owner is a group of his own. With `groupLimit`, at most that many tasks of
    /// the group wait in the lane: one more is dropped (logged once while the group is in the
    /// lane), so that a group that many can join costs the queue no more than that.
    ///
    /// A group given with a `groupLimit` is a visitors' group (one that anybody can join), and
    /// the visitors' groups take turns apart from the others (signed-in users): when both wait,
    /// the turn after a visitors' task is a user's group's and the turn after a user's task a
    /// visitors' group's, each the longest waiting of its kind; the first turn, with nothing
    /// run before, goes to the longest waiting of all. So however many visitors' groups wait, a
    /// user waits for at most one visitors' task besides the users' before him, and the
    /// visitors still get every other turn. A group keeps its kind while it is in the lane.
    /// Without visitors' groups the order is the one above.
    void addOnce(std::string url, FormParams params = {}, std::string owner = {},
                 std::string group = {}, std::size_t groupLimit = 0);

    /// Runs the held tasks and every later one on `executor`.
    void start(Executor executor);
    /// Runs no further task; tasks that are running finish. Held tasks are dropped.
    void stop();

    /// Tasks added and not yet finished (held, waiting or running).
    std::size_t pending() const;
    const std::string& runId() const { return runId_; }

private:
    struct Task {
        std::string url; // or the name of `step`
        FormParams params;
        std::function<void()> step; // empty for a request
        bool inLane = false;        // runs in the lane of `url`
        std::string owner;          // whose turn it takes in the lane
        std::string group;          // and in which of its groups
    };
    /// One owner's place in a lane: his waiting tasks and his turns. Kept while he has a task
    /// waiting or running.
    struct Owner {
        std::deque<Task> waiting;
        bool running = false;
        std::uint64_t since = 0; // the tick of the lane when he came, or his last task ended
    };
    /// A group of owners in a lane: its owners, and its turns among the other groups. Kept
    /// while one of its owners is.
    struct Group {
        std::map<std::string, Owner, std::less<>> owners;
        std::uint64_t since = 0; // the tick of the lane when it came, or its last task ended
        std::uint64_t ticks = 0; // the group's own clock, for its owners' turns
        std::size_t waiting = 0; // its owners' tasks that wait
        bool dropping = false;   // the log has said that its tasks are dropped
        bool visitors = false;   // a visitors' group: it takes turns apart from the users'
    };
    /// The tasks of one `addOnce` URL, by group and owner, and whether one runs.
    struct Lane {
        std::map<std::string, Group, std::less<>> groups;
        /// The parameters of every task that waits in the lane, so that a task equal to one of
        /// them is found without a walk through all that wait.
        std::set<FormParams> waitingParams;
        bool running = false;
        std::uint64_t ticks = 0;
        /// Of which kind the group was whose task ran last; none before the first.
        std::optional<bool> visitorsRanLast;
    };
    void queue(Task task);
    void submit(Task task);
    void run(const Task& task);
    /// The next task of `lane`, now marked running, if none runs and the queue has started.
    /// Called with `mutex_` held.
    std::optional<Task> nextInLane(Lane& lane);
    /// Marks the running task of `lane`, `owner`'s in `group`, finished; the owner is
    /// forgotten once nothing of his waits, the group once no owner of it is. Called with
    /// `mutex_` held.
    void ranInLane(Lane& lane, std::string_view group, std::string_view owner);
    /// Drops the tasks that wait in `lane`. Called with `mutex_` held.
    void dropWaiting(Lane& lane);

    Application& app_;
    std::string runId_;
    mutable std::mutex mutex_;
    Executor executor_;
    std::deque<Task> held_;
    std::map<std::string, Lane, std::less<>> lanes_;
    std::size_t pending_ = 0;
    bool stopped_ = false;
};

} // namespace dravo::web
