/*
 * Answers a request inside the process: the handler's response, or the text written to a stream,
 * stays in memory until `result` is asked for it. `respond` and `openStream` share one flag, so
 * the first to succeed settles the answer and a later call throws. The exchange and its stream
 * have a mutex each; `result` takes the stream's while holding its own, and the stream never takes
 * the exchange's, so the two cannot deadlock.
 */
#include "web/local_exchange.h"

#include "base/error.h"

#include <functional>
#include <vector>

namespace dravo::web {

class LocalExchange::Stream : public net::ResponseStream {
public:
    bool write(std::string data) override
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return false;
        data_ += data;
        return true;
    }

    void close() override
    {
        // Callbacks are swapped out under the lock and run after it is released, so one that calls
        // back into this stream does not lock the mutex twice. A second `close` finds `open_`
        // false and returns, so each callback runs once.
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex_);
            if (!open_)
                return;
            open_ = false;
            callbacks.swap(callbacks_);
        }
        for (auto& callback : callbacks)
            callback();
    }

    bool isOpen() const override
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

    void onClose(std::function<void()> callback) override
    {
        std::unique_lock lock(mutex_);
        if (open_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
        // Already closed: the callback runs at once on the caller's thread, unlocked as in
        // `close`.
        lock.unlock();
        callback();
    }

    std::string data() const
    {
        std::lock_guard lock(mutex_);
        return data_;
    }

private:
    mutable std::mutex mutex_;
    bool open_ = true;
    std::string data_;
    std::vector<std::function<void()>> callbacks_;
};

void LocalExchange::respond(net::HttpResponse response)
{
    std::lock_guard lock(mutex_);
    if (answered_)
        throw base::Error("request answered twice");
    // Its pieces are made on the request threads, which this caller may be the last of.
    if (response.source)
        throw base::Error("an answer made in the process cannot be sent in pieces");
    answered_ = true;
    response_ = std::move(response);
}

std::shared_ptr<net::ResponseStream> LocalExchange::openStream(int status, net::HttpHeaders headers)
{
    std::lock_guard lock(mutex_);
    if (answered_)
        throw base::Error("request answered twice");
    answered_ = true;
    response_.status = status;
    response_.headers = std::move(headers);
    stream_ = std::make_shared<Stream>();
    return stream_;
}

bool LocalExchange::answered() const
{
    std::lock_guard lock(mutex_);
    return answered_;
}

net::HttpResponse LocalExchange::result() const
{
    std::lock_guard lock(mutex_);
    if (!answered_)
        return {500, {}, std::string(net::reasonPhrase(500))};
    net::HttpResponse out = response_;
    // The stream may still be open; the body is then what has been written so far.
    if (stream_)
        out.body = stream_->data();
    return out;
}

} // namespace dravo::web
