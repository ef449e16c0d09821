#pragma once

#include "net/event_loop.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dravo::net {

/// What a cancelled `Deferred` fails with.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

/// Whether `failure` is the `Cancelled` of a cancelled `Deferred`.
inline bool isCancelled(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// The outcome of work that finishes later: a value of type T or an error, delivered to the
/// callbacks that were added, in the order they were added.
///
/// A copy refers to the same outcome, so the producer of the result and every consumer share
/// one state, and work that outlives its owner can still complete it. The outcome is fixed
/// once: the first `resolve`, `reject` or `cancel` wins, later ones are ignored.
///
/// Completion happens on the loop thread: `resolve` and `reject` from another thread are
/// handed to the loop, and the callbacks run there. A callback added after completion runs at
/// once, on the thread that adds it. `cancel` on the loop thread runs the canceller and fails
/// the result with `Cancelled` before it returns, so a stopped attempt never completes later.
/// An exception that leaves a callback is logged by the loop and does not stop the callbacks
/// after it.
template <class T>
class Deferred {
public:
    using ValueCallback = std::function<void(const T&)>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    explicit Deferred(EventLoop& loop) : state_(std::make_shared<State>(loop)) {}

    /// A result that is already complete with `value`.
    static Deferred succeeded(EventLoop& loop, T value)
    {
        Deferred d(loop);
        d.complete(Outcome{std::move(value), nullptr});
        return d;
    }

    /// Runs `onValue` or `onError` when the result is complete. Either may be empty.
    void then(ValueCallback onValue, ErrorCallback onError = {}) const
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->outcome) {
            state_->callbacks.push_back({std::move(onValue), std::move(onError)});
            return;
        }
        const Outcome outcome = *state_->outcome;
        lock.unlock();
        runOne({std::move(onValue), std::move(onError)}, outcome);
    }

    /// Sets the work that `cancel` stops before it fails the result; it runs on the thread
    /// that cancels, at most once, and never after completion.
    void onCancel(std::function<void()> canceller) const
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->outcome)
            state_->canceller = std::move(canceller);
    }

    void resolve(T value) const { completeOnLoop(Outcome{std::move(value), nullptr}); }
    void reject(std::exception_ptr error) const { completeOnLoop(Outcome{std::nullopt, error}); }

    /// Abandons the work. A result that is complete is not affected.
    void cancel() const
    {
        if (!state_->loop.inLoopThread()) {
            state_->loop.post([self = *this] { self.cancel(); });
            return;
        }
        std::function<void()> canceller;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome)
                return;
            canceller = std::move(state_->canceller);
            state_->canceller = nullptr;
        }
        if (canceller)
            canceller();
        complete(Outcome{std::nullopt, std::make_exception_ptr(Cancelled{})});
    }

    bool done() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

    bool cancelled() const
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->outcome || !state_->outcome->error)
            return false;
        try {
            std::rethrow_exception(state_->outcome->error);
        } catch (const Cancelled&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    /// True when both refer to the same outcome.
    bool operator==(const Deferred& other) const { return state_ == other.state_; }

private:
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct Callbacks {
        ValueCallback onValue;
        ErrorCallback onError;
    };
    struct State {
        explicit State(EventLoop& l) : loop(l) {}
        EventLoop& loop;
        std::mutex mutex;
        std::optional<Outcome> outcome;
        std::vector<Callbacks> callbacks;
        std::function<void()> canceller;
    };

    void completeOnLoop(Outcome outcome) const
    {
        if (state_->loop.inLoopThread()) {
            complete(std::move(outcome));
            return;
        }
        state_->loop.post([self = *this, outcome = std::move(outcome)]() mutable {
            self.complete(std::move(outcome));
        });
    }

    void complete(Outcome outcome) const
    {
        std::vector<Callbacks> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome)
                return;
            state_->outcome = std::move(outcome);
            state_->canceller = nullptr;
            callbacks.swap(state_->callbacks);
        }
        for (auto& callbacks_ : callbacks)
            runGuarded(callbacks_, *state_->outcome);
    }

    void runGuarded(const Callbacks& callbacks, const Outcome& outcome) const
    {
        try {
            runOne(callbacks, outcome);
        } catch (...) {
            // The loop logs what a handler throws; hand it over so that the next callback runs.
            state_->loop.post(
                [error = std::current_exception()] { std::rethrow_exception(error); });
        }
    }

    static void runOne(const Callbacks& callbacks, const Outcome& outcome)
    {
        if (outcome.value) {
            if (callbacks.onValue)
                callbacks.onValue(*outcome.value);
        } else if (callbacks.onError) {
            callbacks.onError(outcome.error);
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace dravo::net
