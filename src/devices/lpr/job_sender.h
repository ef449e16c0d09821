#pragma once

#include "net/tcp_client.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dravo::net {
class EventLoop;
}

namespace dravo::devices::lpr {

/// The result of one job, settled once by its connection on the loop thread and awaited by the
/// job's own thread. The first settlement wins, so a late report cannot change a result that
/// the caller has already been given.
class JobOutcome {
public:
    /// Whether this call fixed the result (false: it was settled before).
    bool settle(bool sent);
    /// The result, or nothing when it has not come within `seconds` (negative: none at all).
    std::optional<bool> waitFor(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<bool> sent_;
};

/// The connection of one job. It owns the job's state, so that nothing of a job outlives its
/// connection or reaches another job's; it settles the job's outcome when the connection ends.
/// Every call on the loop thread.
class JobProtocol : public net::TcpProtocol {
public:
    explicit JobProtocol(std::shared_ptr<JobOutcome> outcome) : outcome_(std::move(outcome)) {}

    /// The job's wait has run out: settle now from what has gone out so far, and abort the
    /// connection when that is not the whole job.
    virtual void settleLate() = 0;
    /// Ends the job as not sent and drops its connection (a stop of the device).
    void cancel();

protected:
    /// Everything handed to `transport` has reached the socket, and nothing was dropped.
    bool flushed() const;
    void settle(bool sent) { outcome_->settle(sent); }
    bool aborted() const { return aborted_; }

private:
    std::shared_ptr<JobOutcome> outcome_;
    bool aborted_ = false;
};

/// Sends jobs over one new TCP connection each, one job at a time (callers hold the device's
/// access lock). A job that fails is cancelled whole: its attempt is abandoned and its
/// connection aborted, so it can neither print late nor drive the next job.
class JobSender {
public:
    using MakeProtocol = std::function<std::shared_ptr<JobProtocol>(std::shared_ptr<JobOutcome>)>;

    explicit JobSender(net::EventLoop& loop) : loop_(loop) {}
    ~JobSender();
    JobSender(const JobSender&) = delete;
    JobSender& operator=(const JobSender&) = delete;

    /// Connects to `target`, lets the connection made by `make` run the job, and answers
    /// whether it went out within `doneTimeout` seconds. Blocks; never call it on the loop
    /// thread. An unreachable printer costs the whole `doneTimeout`.
    bool send(const net::TcpTarget& target, MakeProtocol make, double doneTimeout);

    /// Ends the running job, if any, as not sent. Any thread.
    void cancel();

private:
    struct Job;

    net::EventLoop& loop_;
    std::mutex mutex_;
    std::shared_ptr<Job> current_;
};

} // namespace dravo::devices::lpr
