#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace dravo::net {

/// A pending call of `EventLoop::callLater`. Cancelling is safe from any thread, also after the
/// call has run; a call cancelled before it ran never runs.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

/// Cancels `timer` unless there is none.
inline void cancel(const std::shared_ptr<TimerHandle>& timer)
{
    if (timer)
        timer->cancel();
}

/// The process's event loop. Every network protocol of the server runs on it, on the one
/// thread that calls `run` (the main thread); nothing that blocks may run there.
///
/// `post`, `callLater` and `stop` may be called from any thread; one thread at a time runs
/// the loop. Making an EventLoop sets SIGPIPE to be ignored for the process, so that a peer
/// that goes away shows as an error on its socket. The loop must outlive every server,
/// connection and pool that posts to it. Its one lock orders `stop` against the start and the
/// end of `run`; it is never held while work runs, so work may call `stop`.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// Runs queued work, timers and I/O on the calling thread until `stop`. Returns at once,
    /// running nothing, when a `stop` came before it that no run has ended on yet (one that
    /// came before the loop's thread got here, say); a later `run` starts the loop afresh.
    void run();
    /// Ends the `run` going on after its current handler, or else the next `run` at once. A
    /// stop once the loop has stopped changes nothing: the run after a stopped one starts afresh.
    void stop();
    /// True from `stop` until a `run` starts the loop afresh.
    bool stopped() const;
    /// True on the thread inside `run`.
    bool inLoopThread() const;

    /// Queues `work` to run on the loop thread. Work queued after `stop` runs on the next
    /// `run`, or never. Exceptions that leave `work` are logged, and the loop goes on.
    void post(std::function<void()> work);

    /// Runs `work` on the loop thread once `delay` has passed.
    std::shared_ptr<TimerHandle> callLater(std::chrono::steady_clock::duration delay,
                                           std::function<void()> work);

    /// Takes SIGINT and SIGTERM through the loop: the signal handler only wakes the loop, and
    /// `handler` then runs on the loop thread with the signal's number, once per signal, so a
    /// second signal during the stop runs it again. A later call replaces the handler. Once
    /// the loop is gone both signals stay ignored, so that a late signal cannot kill a process
    /// that is already finishing.
    void onStopSignal(std::function<void(int signal)> handler);

    /// The Asio context, for the network classes of this library.
    boost::asio::io_context& context();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dravo::net
