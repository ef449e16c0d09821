#pragma once

#include "web/application.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net

namespace dravo::jobs {

/// Passes over work that waits for something outside this process (a mail server, space on
/// the disk), with a growing pause while the work keeps waiting. `pass` takes up what waits
/// and says whether it left nothing waiting; a pass that left something starts the next one
/// after the pause, which doubles from `first` to `longest`, and a pass that left nothing
/// starts it from `first` again. A failure reported while a pass runs gets a pass of its own
/// after it.
///
/// Passes run one at a time on `executor`, never on the loop, which only times them. The loop
/// must outlive this object, which goes once the executor has stopped, on the loop's thread or
/// after the loop has stopped, so that no pass and no timer is under way.
class RetryPasses {
public:
    struct Pauses {
        std::chrono::steady_clock::duration first;
        std::chrono::steady_clock::duration longest;
    };

    /// `what` names the work for the log line of a pass that cannot run ("mail the queued
    /// jobs").
    RetryPasses(net::EventLoop& loop, web::Executor executor, Pauses pauses,
                std::function<bool()> pass, std::string what);
    ~RetryPasses();
    RetryPasses(const RetryPasses&) = delete;
    RetryPasses& operator=(const RetryPasses&) = delete;

    /// Runs a pass now, unless one is under way.
    void start();
    /// Something failed and waits: a pass follows after the pause, unless one is timed
    /// already.
    void retryLater();

private:
    void runPass();
    void arm();

    net::EventLoop& loop_;
    web::Executor executor_;
    const Pauses pauses_;
    const std::function<bool()> pass_;
    const std::string what_;
    std::mutex mutex_; // guards what follows
    std::chrono::steady_clock::duration pause_;
    std::shared_ptr<net::TimerHandle> timer_;
    bool running_ = false;         // a pass is queued or under way
    bool failedMeanwhile_ = false; // a failure was reported during that pass
};

} // namespace dravo::jobs
