#include "net/thread_pool.h"

#include "base/error.h"
#include "base/log.h"

#include <algorithm>

namespace dravo::net {

ThreadPool::ThreadPool(std::size_t threads, std::string name) : name_(std::move(name))
{
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this, i] { runThread(i); });
}

ThreadPool::~ThreadPool()
{
    stop();
}

bool ThreadPool::post(std::function<void()> work)
{
    // Woken under the lock: once `stop` has the lock after this, the pool may be destroyed at
    // once, and a notification sent after unlocking would reach a destroyed condition.
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    queue_.push_back(std::move(work));
    wake_.notify_one();
    return true;
}

void ThreadPool::stop()
{
    if (inPool())
        throw base::Error("ThreadPool::stop called from the pool's own thread");
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
    // Dropped work is destroyed here, outside the lock: its captures may post elsewhere.
    dropped.clear();
}

std::size_t ThreadPool::pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool ThreadPool::inPool() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(),
                       [&](const std::thread& t) { return t.get_id() == self; });
}

void ThreadPool::runThread(std::size_t index)
{
    base::setThreadName(name_ + "-" + std::to_string(index + 1));
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            base::logger("net.pool").exception("Unhandled error in {} work", name_);
        }
    }
}

} // namespace dravo::net
