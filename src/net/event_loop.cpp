#include "net/event_loop.h"

#include "base/log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <mutex>

namespace asio = boost::asio;

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.loop");
}

void runLogged(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        log().exception("Unhandled error in event loop work");
    }
}

class LoopTimer : public TimerHandle, public std::enable_shared_from_this<LoopTimer> {
public:
    LoopTimer(asio::io_context& context, std::function<void()> work)
        : timer_(context), work_(std::move(work))
    {
    }

    void start(std::chrono::steady_clock::duration delay)
    {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->cancelled_.exchange(true))
                return;
            runLogged(self->work_);
            self->work_ = nullptr;
        });
    }

    void cancel() override
    {
        // The flag decides; the wait itself is cancelled on the loop thread, where the timer
        // lives, so that it frees its work early.
        if (cancelled_.exchange(true))
            return;
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    asio::steady_timer timer_;
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

struct EventLoop::Impl {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::atomic<std::thread::id> loopThread{};
    // Guards the start and the end of `run` against `stop`: a stop that no run has answered
    // yet is kept in `stopPending`, so that a stop which comes before its run is not undone
    // by the context's restart. A stop while the context is stopped already is the same stop.
    std::mutex runMutex;
    bool stopPending = false;
    std::unique_ptr<asio::signal_set> signals;
    std::function<void(int)> signalHandler;
    bool signalSeen = false;

    void awaitSignal()
    {
        signals->async_wait([this](const boost::system::error_code& ec, int signal) {
            if (ec)
                return;
            signalSeen = true;
            awaitSignal();
            if (signalHandler)
                runLogged([&] { signalHandler(signal); });
        });
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>())
{
    std::signal(SIGPIPE, SIG_IGN);
}

EventLoop::~EventLoop()
{
    if (impl_->signals) {
        impl_->signals.reset();
        if (impl_->signalSeen) {
            std::signal(SIGINT, SIG_IGN);
            std::signal(SIGTERM, SIG_IGN);
        }
    }
}

void EventLoop::run()
{
    {
        const std::lock_guard lock(impl_->runMutex);
        if (impl_->stopPending) {
            // The stop came first: this run answers it and ends at once.
            impl_->stopPending = false;
            return;
        }
        if (impl_->context.stopped())
            impl_->context.restart();
        impl_->loopThread = std::this_thread::get_id();
    }
    struct End {
        Impl& impl;
        ~End()
        {
            // Every stop up to here was meant for this run, also one that came while it ended.
            const std::lock_guard lock(impl.runMutex);
            impl.stopPending = false;
            impl.loopThread = std::thread::id{};
        }
    } end{*impl_};
    impl_->context.run();
}

void EventLoop::stop()
{
    const std::lock_guard lock(impl_->runMutex);
    if (impl_->context.stopped())
        return;
    impl_->stopPending = true;
    impl_->context.stop();
}

bool EventLoop::stopped() const
{
    return impl_->context.stopped();
}

bool EventLoop::inLoopThread() const
{
    return impl_->loopThread == std::this_thread::get_id();
}

void EventLoop::post(std::function<void()> work)
{
    asio::post(impl_->context, [work = std::move(work)] { runLogged(work); });
}

std::shared_ptr<TimerHandle> EventLoop::callLater(std::chrono::steady_clock::duration delay,
                                                  std::function<void()> work)
{
    auto timer = std::make_shared<LoopTimer>(impl_->context, std::move(work));
    if (inLoopThread())
        timer->start(delay);
    else
        asio::post(impl_->context, [timer, delay] { timer->start(delay); });
    return timer;
}

void EventLoop::onStopSignal(std::function<void(int)> handler)
{
    auto install = [this, handler = std::move(handler)]() mutable {
        impl_->signalHandler = std::move(handler);
        if (!impl_->signals) {
            impl_->signals = std::make_unique<asio::signal_set>(impl_->context, SIGINT, SIGTERM);
            impl_->awaitSignal();
        }
    };
    // Before the loop runs, the caller is the thread that will run it; install at once so
    // that a signal arriving before `run` is not lost.
    if (inLoopThread() || impl_->loopThread.load() == std::thread::id{})
        install();
    else
        asio::post(impl_->context, std::move(install));
}

asio::io_context& EventLoop::context()
{
    return impl_->context;
}

} // namespace dravo::net
