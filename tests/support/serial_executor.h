#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dravo::testing {

/// One worker thread that runs submitted work in order; `drain` waits until all of it ran.
/// Joined on destruction, after the remaining work.
class SerialExecutor {
public:
    SerialExecutor() : worker_([this] { loop(); }) {}
    ~SerialExecutor()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void operator()(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

    /// A copyable handle for APIs that take a std::function.
    std::function<void(std::function<void()>)> executor()
    {
        return [this](std::function<void()> work) { (*this)(std::move(work)); };
    }

    void drain()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool done_ = false;
    std::thread worker_;
};

} // namespace dravo::testing
