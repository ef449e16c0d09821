#include "devices/lpr/job_sender.h"

#include "net/event_loop.h"

#include <chrono>

namespace dravo::devices::lpr {

namespace {

// How long a job waits for the loop to settle it once its own wait has run out. The loop
// answers at once unless it has stopped.
constexpr double kSettleSeconds = 5;

} // namespace

bool JobOutcome::settle(bool sent)
{
    {
        std::lock_guard lock(mutex_);
        if (sent_)
            return false;
        sent_ = sent;
    }
    settled_.notify_all();
    return true;
}

std::optional<bool> JobOutcome::waitFor(double seconds)
{
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, std::chrono::duration<double>(seconds < 0 ? 0 : seconds),
                      [&] { return sent_.has_value(); });
    return sent_;
}

void JobProtocol::cancel()
{
    aborted_ = true;
    settle(false);
    if (transport)
        transport->abort();
}

bool JobProtocol::flushed() const
{
    return !aborted_ && transport && transport->pendingBytes() == 0;
}

/// One job's attempt and connection, touched on the loop thread only.
struct JobSender::Job {
    std::shared_ptr<JobOutcome> outcome = std::make_shared<JobOutcome>();
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> attempt;
    std::shared_ptr<JobProtocol> protocol;

    /// Ends the job as not sent, whatever stage it is in.
    void cancel()
    {
        if (protocol)
            protocol->cancel();
        else if (attempt)
            attempt->cancel();
        outcome->settle(false);
    }
    void settleLate()
    {
        if (protocol)
            protocol->settleLate();
        else
            cancel();
    }
};

JobSender::~JobSender()
{
    cancel();
}

bool JobSender::send(const net::TcpTarget& target, MakeProtocol make, double doneTimeout)
{
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(mutex_);
        current_ = job;
    }
    loop_.post([&loop = loop_, job, target, make = std::move(make)] {
        job->attempt = net::connectTcp(loop, target, [job, make] {
            job->protocol = make(job->outcome);
            return job->protocol;
        });
        // A failed attempt is not retried; the job's wait decides.
        job->attempt->then({}, [](std::exception_ptr) {});
    });

    std::optional<bool> sent = job->outcome->waitFor(doneTimeout);
    if (!sent) {
        loop_.post([job] { job->settleLate(); });
        sent = job->outcome->waitFor(kSettleSeconds);
    }
    {
        std::lock_guard lock(mutex_);
        if (current_ == job)
            current_.reset();
    }
    return sent.value_or(false);
}

void JobSender::cancel()
{
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        job = current_;
    }
    if (job)
        loop_.post([job] { job->cancel(); });
}

} // namespace dravo::devices::lpr
