#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravo::net {

/// A fixed number of threads that run posted work in the order it was posted.
///
/// `post` may be called from any thread, also from work running on the pool. `stop` lets each
/// thread finish the work it is running, drops the work not yet begun and joins the threads;
/// it must not be called from one of the pool's own threads. The destructor stops the pool.
class ThreadPool {
public:
    /// Starts `threads` threads (at least one), named `name` and a number in log records.
    explicit ThreadPool(std::size_t threads, std::string name = "pool");
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues `work`. Returns false, and drops `work`, once the pool is stopping. Exceptions
    /// that leave `work` are logged and the thread goes on.
    bool post(std::function<void()> work);

    /// Ends the pool as described above. Idempotent.
    void stop();

    std::size_t size() const { return threads_.size(); }
    /// Work queued and not yet begun.
    std::size_t pending() const;
    /// True on one of the pool's threads.
    bool inPool() const;

private:
    void runThread(std::size_t index);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace dravo::net
