#pragma once

// The server's side of Exchange and ResponseStream, shared by the HTTP server's sources only.

#include "base/unique_fd.h"
#include "net/exchange.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace dravo::net {

class HttpResponseStream;
struct BodyBudgets;

/// The path of a request target: what comes before "?". Logs show this and never the query.
std::string_view targetPath(std::string_view target);

/// What an exchange and its stream ask of their connection. Every call runs on the loop
/// thread; exchanges and streams hand their calls over to it.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    virtual ~HttpConnection() = default;
    virtual void sendResponse(HttpResponse response) = 0;
    /// Refuses the request for now, in words, in place of `whole`, an answer that neither the
    /// memory nor the spool files of answers waiting for their clients have room for; a request
    /// of the server's own gets `whole` all the same. `fields` are the request's, which the
    /// words follow (its language, JSON for a caller that accepts it).
    virtual void refuseHeld(HttpResponse whole, HttpHeaders fields) = 0;
    virtual void beginStream(int status, HttpHeaders headers,
                             std::shared_ptr<HttpResponseStream> stream) = 0;
    virtual void streamWrite(std::string data) = 0;
    virtual void streamEnd() = 0;
    virtual void closeNow() = 0;
};

/// A response stream of one connection. It refers to the connection weakly: the connection
/// lives while its socket does, and a stream may be kept by a publisher long after.
class HttpResponseStream final : public ResponseStream,
                                 public std::enable_shared_from_this<HttpResponseStream> {
public:
    HttpResponseStream(boost::asio::io_context& context, std::weak_ptr<HttpConnection> connection);

    bool write(std::string data) override;
    void close() override;
    bool isOpen() const override { return open_; }
    void onClose(std::function<void()> callback) override;

    /// The connection has ended. Loop thread only.
    void gone();

private:
    void fireClose();

    boost::asio::io_context& context_;
    std::weak_ptr<HttpConnection> connection_;
    std::atomic<bool> open_{true};
    std::mutex mutex_;
    std::function<void()> callback_;
    bool fired_ = false;
};

/// One request on its connection. It holds the connection until it is answered or dropped;
/// dropped unanswered, it answers 500.
class HttpExchange final : public Exchange {
public:
    /// `watch`, when valid, is a copy of the connection's socket descriptor, owned by the
    /// exchange, by which `clientGone` looks without touching the connection. With `budgets`, an
    /// answer made whole and larger than a piece is held under them while its client takes it
    /// (`holdAnswer`), on the thread that answers.
    HttpExchange(boost::asio::io_context& context, std::shared_ptr<HttpConnection> connection,
                 HttpRequest request, base::UniqueFd watch = base::UniqueFd(),
                 std::shared_ptr<BodyBudgets> budgets = nullptr);
    ~HttpExchange() override;

    const HttpRequest& request() const override { return request_; }
    HttpBody takeBody() override { return std::exchange(request_.body, {}); }
    void respond(HttpResponse response) override;
    std::shared_ptr<ResponseStream> openStream(int status, HttpHeaders headers) override;
    bool answered() const override { return answered_; }
    bool clientGone() const override;

private:
    void claim();

    boost::asio::io_context& context_;
    std::shared_ptr<HttpConnection> connection_;
    HttpRequest request_;
    std::atomic<bool> answered_{false};
    base::UniqueFd watch_;
    std::shared_ptr<BodyBudgets> budgets_;
};

} // namespace dravo::net
