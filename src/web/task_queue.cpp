/*
 * Runs tasks on the pool given to `start`; a task is either a function to call or a POST that the
 * application answers. Tasks from `add` and `addStep` go to the pool as they come, while those
 * from `addOnce` wait in a lane per URL that runs one at a time and shares its turns among groups,
 * and within a group among owners. `mutex_` is released before a task is handed over, because a
 * pool that ran it on the same thread would block when `run` takes the lock. `pending_` counts a
 * task from its acceptance until it has run or been dropped.
 */
#include "web/task_queue.h"

#include "base/log.h"
#include "base/text.h"

#include <utility>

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

// An empty `group` makes the owner a group of his own, and a `groupLimit` of 0 means no limit. The
// limit counts waiting tasks and not the running one: with a limit of 2 on a started, idle lane,
// the first task runs, two wait and the fourth is dropped.
void TaskQueue::addOnce(std::string url, FormParams params, std::string owner, std::string group,
                        std::size_t groupLimit)
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        log().info("Task {} dropped: the queue has stopped", pathOf(url));
        return;
    }
    Lane& lane = lanes_[url];
    // Equal parameters are dropped only while their twin waits. `nextInLane` takes them out of the
    // set when the task starts, so a request made during the run queues one more run, which sees
    // what changed meanwhile.
    if (lane.waitingParams.contains(params))
        return;
    if (group.empty())
        group = owner;
    if (const auto known = lane.groups.find(group);
        groupLimit != 0 && known != lane.groups.end() && known->second.waiting >= groupLimit) {
        // Once while the group stays in the lane, not for every task nor for every one drawn
        // meanwhile: a client that asks again and again floods no log.
        if (!std::exchange(known->second.dropping, true))
            log().info("Tasks {} of {} dropped: {} of theirs wait already", pathOf(url), group,
                       known->second.waiting);
        return;
    }
    ++pending_;
    lane.waitingParams.insert(params);
    auto [team, teamCame] = lane.groups.try_emplace(group);
    // A group's place in the order and its kind are fixed when it enters the lane; further tasks
    // do not move it. `since` is a count of the lane's ticks, not a time, so no two groups share
    // one.
    if (teamCame) {
        team->second.since = ++lane.ticks;
        team->second.visitors = groupLimit != 0;
    }
    auto [place, came] = team->second.owners.try_emplace(owner);
    if (came)
        place->second.since = ++team->second.ticks;
    place->second.waiting.push_back(
        Task{std::move(url), std::move(params), {}, true, std::move(owner), std::move(group)});
    ++team->second.waiting;
    std::optional<Task> next = nextInLane(lane);
    lock.unlock();
    if (next)
        submit(std::move(*next));
}

namespace {

/// Of `places` (owners or groups, by name), the one with something waiting that waited
/// longest, or null.
template <class Places, class Waits>
typename Places::mapped_type* longestWaiting(Places& places, Waits waits)
{
    typename Places::mapped_type* turn = nullptr;
    for (auto& [name, place] : places)
        if (waits(place) && (!turn || place.since < turn->since))
            turn = &place;
    return turn;
}

} // namespace

// Picks the lane's next task and marks the lane as running, so the caller must hold `mutex_` and
// must then submit what it gets: `run` or a failed `submit` is what frees the lane again. The task
// stays in `pending_`.
std::optional<TaskQueue::Task> TaskQueue::nextInLane(Lane& lane)
{
    if (lane.running || !executor_ || stopped_)
        return std::nullopt;
    // The longest waiting of the users' groups and of the visitors'; when both wait, the kind
    // that did not run last takes the turn.
    Group* user = longestWaiting(
        lane.groups, [](const Group& group) { return group.waiting != 0 && !group.visitors; });
    Group* visitor = longestWaiting(
        lane.groups, [](const Group& group) { return group.waiting != 0 && group.visitors; });
    Group* team = user ? user : visitor;
    // Before the lane's first turn there is no last kind, and the older group goes first. After
    // that the kinds alternate while both wait, so many visitors' groups cannot hold up the users
    // by their number.
    if (user && visitor && lane.visitorsRanLast)
        team = *lane.visitorsRanLast ? user : visitor;
    else if (user && visitor)
        team = user->since < visitor->since ? user : visitor;
    if (!team)
        return std::nullopt;
    lane.visitorsRanLast = team->visitors;
    Owner* turn =
        longestWaiting(team->owners, [](const Owner& owner) { return !owner.waiting.empty(); });
    lane.running = turn->running = true;
    --team->waiting;
    Task next = std::move(turn->waiting.front());
    turn->waiting.pop_front();
    lane.waitingParams.erase(next.params);
    return next;
}

// Example within one group: A comes at tick 1 with two tasks and B at tick 2 with one. When A's
// first task ends, A is stamped 3, so B runs next and A's second task after it.
void TaskQueue::ranInLane(Lane& lane, std::string_view group, std::string_view owner)
{
    lane.running = false;
    const auto team = lane.groups.find(group);
    if (team == lane.groups.end())
        return;
    auto& owners = team->second.owners;
    if (auto found = owners.find(owner); found != owners.end()) {
        found->second.running = false;
        // Those who came while his task ran go before the rest of his backlog; those who come
        // later, after it. An owner without a backlog comes anew when he asks again.
        if (found->second.waiting.empty())
            owners.erase(found);
        else
            found->second.since = ++team->second.ticks;
    }
    // The same among the groups, for the group whose task ended.
    if (owners.empty())
        lane.groups.erase(team);
    else
        team->second.since = ++lane.ticks;
}

// An owner whose task is running keeps his entry, and so does his group, because `ranInLane` looks
// both up when that task ends. The running task also stays in `pending_`, which `run` lowers
// later. The caller holds `mutex_`.
void TaskQueue::dropWaiting(Lane& lane)
{
    for (auto team = lane.groups.begin(); team != lane.groups.end();) {
        auto& owners = team->second.owners;
        for (auto owner = owners.begin(); owner != owners.end();) {
            pending_ -= owner->second.waiting.size();
            team->second.waiting -= owner->second.waiting.size();
            owner->second.waiting.clear();
            owner = owner->second.running ? std::next(owner) : owners.erase(owner);
        }
        team = owners.empty() ? lane.groups.erase(team) : std::next(team);
    }
    lane.waitingParams.clear();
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

// Only the first call counts, and none after `stop`. Tasks held so far go out in the order they
// came, followed by one from each lane with something waiting; the rest of a lane follows as each
// task ends.
void TaskQueue::start(Executor executor)
{
    std::deque<Task> held;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || executor_)
            return;
        executor_ = std::move(executor);
        held.swap(held_);
        for (auto& [url, lane] : lanes_)
            if (std::optional<Task> next = nextInLane(lane))
                held.push_back(std::move(*next));
    }
    for (Task& task : held)
        submit(std::move(task));
}

// Does not wait for tasks already under way. Those the pool has not begun still reach `run`, which
// skips their work but settles the counts.
void TaskQueue::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_ -= held_.size();
    held_.clear();
    for (auto& [url, lane] : lanes_)
        dropWaiting(lane);
}

std::size_t TaskQueue::pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

void TaskQueue::submit(Task task)
{
    const bool inLane = task.inLane;
    // Copied first because the task is moved into the closure below, and the failure path still
    // needs these names to free the lane.
    std::string url = inLane ? task.url : std::string();
    std::string owner = inLane ? task.owner : std::string();
    std::string group = inLane ? task.group : std::string();
    try {
        // The closure holds a bare `this`, so the queue must outlive the tasks it has given to the
        // pool.
        executor_([this, task = std::move(task)] { run(task); });
    } catch (...) {
        log().exception("deferToThreadPool");
        std::unique_lock lock(mutex_);
        --pending_;
        if (inLane) {
            // The lane's later tasks meet the same pool: they are dropped with this one.
            Lane& lane = lanes_[url];
            ranInLane(lane, group, owner);
            dropWaiting(lane);
        }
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
        // Exceptions end here and in the branch below, so that the bookkeeping after them is
        // reached; without it the lane would stay marked as running and its later tasks would
        // never start.
        try {
            task.step();
        } catch (...) {
            log().exception("Task {} failed", task.url);
        }
    } else if (!stopped) {
        std::string url = task.url;
        // "/a" becomes "/a?runId=..." and "/a?x=1" becomes "/a?x=1&runId=...". Encoding the id
        // keeps a '&' or '#' in it from changing the query.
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
    std::unique_lock lock(mutex_);
    --pending_;
    if (!task.inLane)
        return;
    Lane& lane = lanes_[task.url];
    // The order matters: `nextInLane` gives nothing while the lane is marked as running, and the
    // new stamps set here decide whose turn is next.
    ranInLane(lane, task.group, task.owner);
    std::optional<Task> next = nextInLane(lane);
    lock.unlock();
    if (next)
        submit(std::move(*next));
}

} // namespace dravo::web
