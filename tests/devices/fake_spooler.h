#pragma once

#include "base/error.h"
#include "devices/local/spooler.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravo::testing {

/// A spooler without a scheduler: queues as the test sets them up, and every job handed over
/// kept for the test to look at. `refuse` makes the next submissions fail as a refusing
/// queue does.
class FakeSpooler : public devices::Spooler {
public:
    std::vector<std::string> queues() override
    {
        std::lock_guard lock(mutex);
        ++listed;
        if (unreachable)
            throw base::SystemError("the scheduler is not running");
        refuseOutOfReach();
        return order;
    }
    std::optional<std::string> defaultQueue() override
    {
        std::lock_guard lock(mutex);
        return defaultName;
    }
    std::optional<devices::SpoolQueue> findQueue(const std::string& name) override
    {
        if (onFind)
            onFind();
        std::lock_guard lock(mutex);
        ++found;
        refuseOutOfReach();
        auto it = known.find(name);
        if (it == known.end())
            return std::nullopt;
        return it->second;
    }
    int submit(const devices::SpoolJob& job) override
    {
        std::lock_guard lock(mutex);
        if (refuse)
            throw base::SystemError("The printer \"" + job.printer + "\" refused the job");
        refuseOutOfReach();
        submitted.push_back(job);
        const int id = static_cast<int>(submitted.size());
        const std::string uuid = "urn:uuid:made-" + std::to_string(id);
        if (loseBeforeId) {
            // The scheduler made the job, without its document, and its answer never came.
            uuids[uuid] = id;
            states[id] = devices::SpooledJobState::Incomplete;
            throw devices::SchedulerUnreachable("the scheduler went away", 0, uuid);
        }
        if (loseAfterCreate) {
            uuids[uuid] = id;
            throw devices::SchedulerUnreachable("the scheduler went away", id, uuid);
        }
        return static_cast<int>(submitted.size());
    }
    devices::QueueState queueState(const std::string& name) override
    {
        std::lock_guard lock(mutex);
        refuseOutOfReach();
        if (!known.contains(name))
            throw base::ValueError("there is no printer \"" + name + "\"");
        return {!refuse, stopped};
    }
    /// The jobs submitted are numbered from 1 in `submitted`; each has printed unless the queue
    /// is `stopped`.
    devices::SpooledJobState jobState(int id) override
    {
        std::lock_guard lock(mutex);
        refuseOutOfReach();
        if (auto it = states.find(id); it != states.end())
            return it->second;
        return stopped ? devices::SpooledJobState::Waiting : devices::SpooledJobState::Printed;
    }
    void cancelJob(int id) override
    {
        std::lock_guard lock(mutex);
        cancelled.push_back(id);
        states[id] = devices::SpooledJobState::Ended;
    }
    std::vector<devices::QueuedJob> queueJobs(const std::string& name) override
    {
        std::lock_guard lock(mutex);
        std::vector<devices::QueuedJob> out;
        for (std::size_t i = 0; i < submitted.size(); ++i)
            if (submitted[i].printer == name)
                out.push_back({static_cast<int>(i + 1), submitted[i].title,
                               stopped ? devices::SpooledJobState::Waiting
                                       : devices::SpooledJobState::Printed});
        return out;
    }
    std::optional<devices::QueuedJob> findJob(const std::string& name,
                                              const std::string& jobUuid) override
    {
        std::lock_guard lock(mutex);
        refuseOutOfReach();
        auto it = uuids.find(jobUuid);
        if (it == uuids.end() ||
            submitted.at(static_cast<std::size_t>(it->second - 1)).printer != name)
            return std::nullopt;
        const auto state = states.find(it->second);
        return devices::QueuedJob{it->second,
                                  submitted[static_cast<std::size_t>(it->second - 1)].title,
                                  state != states.end() ? state->second
                                  : stopped             ? devices::SpooledJobState::Waiting
                                                        : devices::SpooledJobState::Printed};
    }
    void printToFile(const devices::SpoolJob& job, const std::string& fileName) override
    {
        std::lock_guard lock(mutex);
        filed.emplace_back(fileName, job);
    }
    bool answering() const override { return !outOfReach; }

    void refuseOutOfReach() const
    {
        if (outOfReach)
            throw devices::SchedulerUnreachable("the scheduler does not answer");
    }

    /// Adds a queue; `media` in hundredths of a millimetre, none for a queue without media.
    void add(const std::string& name, int dpiX, int dpiY,
             std::optional<devices::SpoolMedia> media = std::nullopt)
    {
        std::lock_guard lock(mutex);
        known[name] = devices::SpoolQueue{name, dpiX, dpiY, media};
        order.push_back(name);
    }

    std::mutex mutex;
    std::map<std::string, devices::SpoolQueue> known;
    std::vector<std::string> order;
    std::optional<std::string> defaultName;
    bool refuse = false;
    /// Stopped but accepting: jobs are taken and wait.
    bool stopped = false;
    bool unreachable = false;
    /// Every call fails as for a scheduler that does not answer, and `answering` says so.
    std::atomic<bool> outOfReach = false;
    /// `submit` makes the job and then fails as though the scheduler went out of reach.
    bool loseAfterCreate = false;
    /// `submit` has the job made, without its document, and fails before its id comes back.
    bool loseBeforeId = false;
    /// The identities of the jobs made so, and their ids.
    std::map<std::string, int> uuids;
    /// What `jobState` says of a job, where it is not what the queue's state gives.
    std::map<int, devices::SpooledJobState> states;
    /// Called at the start of each `findQueue`, without the lock: a test may hold callers there.
    std::function<void()> onFind;
    std::atomic<int> found = 0;
    std::atomic<int> listed = 0;
    std::vector<devices::SpoolJob> submitted;
    std::vector<std::pair<std::string, devices::SpoolJob>> filed;
    std::vector<int> cancelled;
};

/// A4 portrait, without margins, and with the margins of an office printer (left 4 mm, top
/// 5 mm).
inline devices::SpoolMedia a4(int left = 0, int top = 0)
{
    return {21000, 29700, left, 500, left, top};
}

} // namespace dravo::testing
