#include "jobs/retry_passes.h"

#include "base/log.h"
#include "net/event_loop.h"

#include <algorithm>

namespace dravo::jobs {

RetryPasses::RetryPasses(net::EventLoop& loop, web::Executor executor, Pauses pauses,
                         std::function<bool()> pass, std::string what)
    : loop_(loop), executor_(std::move(executor)), pauses_(pauses), pass_(std::move(pass)),
      what_(std::move(what)), pause_(pauses.first)
{
}

RetryPasses::~RetryPasses()
{
    std::lock_guard lock(mutex_);
    if (timer_)
        timer_->cancel();
}

void RetryPasses::start()
{
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
        running_ = true;
    }
    try {
        executor_([this] { runPass(); });
    } catch (const std::exception&) {
        // The executor has stopped: the server is going, and the work waits for its next start.
        std::lock_guard lock(mutex_);
        running_ = false;
        base::logger("jobqueue").exception("Cannot {}", what_);
    }
}

void RetryPasses::retryLater()
{
    std::lock_guard lock(mutex_);
    if (running_)
        failedMeanwhile_ = true;
    else if (!timer_)
        arm();
}

void RetryPasses::arm()
{
    timer_ = loop_.callLater(pause_, [this] {
        {
            std::lock_guard lock(mutex_);
            timer_.reset();
        }
        start();
    });
    pause_ = std::min(pause_ * 2, pauses_.longest);
}

void RetryPasses::runPass()
{
    bool done = false;
    try {
        done = pass_();
    } catch (const std::exception&) {
        // What the pass could not reach (the database, say) waits for the next one.
        base::logger("jobqueue").exception("Cannot {}", what_);
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    if (done)
        pause_ = pauses_.first;
    if (!done || failedMeanwhile_)
        arm();
    failedMeanwhile_ = false;
}

} // namespace dravo::jobs
