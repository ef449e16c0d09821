#include "net/http_exchange.h"

#include "base/error.h"
#include "base/log.h"
#include "net/held_answer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <sys/socket.h>

namespace asio = boost::asio;

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.http");
}

void runCallback(const std::function<void()>& callback)
{
    try {
        if (callback)
            callback();
    } catch (...) {
        log().exception("Error in the close callback of a response stream");
    }
}

} // namespace

std::string_view targetPath(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

HttpResponseStream::HttpResponseStream(asio::io_context& context,
                                       std::weak_ptr<HttpConnection> connection)
    : context_(context), connection_(std::move(connection))
{
}

bool HttpResponseStream::write(std::string data)
{
    if (!open_)
        return false;
    if (data.empty())
        return true; // an empty chunk would end the response
    asio::post(context_, [c = connection_, data = std::move(data)]() mutable {
        if (auto connection = c.lock())
            connection->streamWrite(std::move(data));
    });
    return true;
}

void HttpResponseStream::close()
{
    if (!open_.exchange(false))
        return;
    asio::post(context_, [self = shared_from_this()] {
        if (auto connection = self->connection_.lock())
            connection->streamEnd();
        self->fireClose();
    });
}

void HttpResponseStream::onClose(std::function<void()> callback)
{
    std::unique_lock lock(mutex_);
    if (!fired_) {
        callback_ = std::move(callback);
        return;
    }
    lock.unlock();
    asio::post(context_, [callback = std::move(callback)] { runCallback(callback); });
}

void HttpResponseStream::gone()
{
    open_ = false;
    fireClose();
}

void HttpResponseStream::fireClose()
{
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (fired_)
            return;
        fired_ = true;
        callback.swap(callback_);
    }
    runCallback(callback);
}

HttpExchange::HttpExchange(asio::io_context& context, std::shared_ptr<HttpConnection> connection,
                           HttpRequest request, base::UniqueFd watch,
                           std::shared_ptr<BodyBudgets> budgets)
    : context_(context), connection_(std::move(connection)), request_(std::move(request)),
      watch_(std::move(watch)), budgets_(std::move(budgets))
{
}

bool HttpExchange::clientGone() const
{
    if (!watch_)
        return false;
    // The end of the stream, read ahead of any bytes the client may have sent after its
    // request: those are still there for the connection to read.
    char next = 0;
    const ssize_t got = ::recv(watch_.get(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0)
        return true;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

HttpExchange::~HttpExchange()
{
    if (answered_) {
        // The connection is released on the loop thread, where it lives.
        asio::post(context_, [c = std::move(connection_)] {});
        return;
    }
    log().error("No answer to {} {}", request_.method, targetPath(request_.target));
    HttpResponse response;
    response.status = 500;
    response.headers.add("Content-Type", "text/plain; charset=utf-8");
    response.body = "Internal Server Error";
    asio::post(context_, [c = std::move(connection_), r = std::move(response)]() mutable {
        c->sendResponse(std::move(r));
    });
}

void HttpExchange::respond(HttpResponse response)
{
    claim();
    // A large answer waits for its client under the budgets of answers, so that one that is not
    // read costs bounded memory. HEAD and bodyless answers send no body to wait.
    const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
    if (budgets_ && !response.source && response.body.size() > heldAnswerThreshold && !bodyless &&
        request_.method != "HEAD") {
        response.source = holdAnswer(budgets_, response.body,
                                     request_.method + " " +
                                         std::string(targetPath(request_.target)).substr(0, 200));
        // A GET asked again is made again, so it may be refused for now; the answer of another
        // request goes out whole as it is, since asking again could do twice what it did.
        if (!response.source && request_.method == "GET") {
            asio::post(context_, [c = connection_, r = std::move(response),
                                  fields = request_.headers]() mutable {
                c->refuseHeld(std::move(r), std::move(fields));
            });
            return;
        }
    }
    asio::post(context_, [c = connection_, r = std::move(response)]() mutable {
        c->sendResponse(std::move(r));
    });
}

std::shared_ptr<ResponseStream> HttpExchange::openStream(int status, HttpHeaders headers)
{
    claim();
    auto stream = std::make_shared<HttpResponseStream>(context_, connection_);
    asio::post(context_, [c = connection_, stream, status, h = std::move(headers)]() mutable {
        c->beginStream(status, std::move(h), stream);
    });
    return stream;
}

void HttpExchange::claim()
{
    if (answered_.exchange(true))
        throw base::Error("The request " + request_.method + " " +
                          std::string(targetPath(request_.target)) + " was answered already");
}

} // namespace dravo::net
