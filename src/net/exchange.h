#pragma once

#include "net/http_message.h"

#include <functional>
#include <memory>
#include <string>

namespace dravo::net {

/// A response that stays open and is written in pieces: event streams and long polls. Any
/// thread may write; writes are queued to the connection without blocking the writer.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;
    /// Queues `data`; false once the client has gone (the data is dropped then).
    virtual bool write(std::string data) = 0;
    /// Ends the response. Later writes return false.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// Called once, on the event loop thread, when the client goes away or `close` ran.
    virtual void onClose(std::function<void()> callback) = 0;
};

/// One request and the way back to its client. The server makes one for each request and
/// hands it to the application; the application answers exactly once, by `respond` or by
/// `openStream`, from any thread. An exchange that is dropped unanswered answers 500.
class Exchange {
public:
    virtual ~Exchange() = default;
    virtual const HttpRequest& request() const = 0;
    /// Hands the body over to the one reader that parses it, so that a large body is not held
    /// twice; `request().body` is empty afterwards. Call it once, before answering. This form
    /// copies, for exchanges that cannot give their body up.
    virtual HttpBody takeBody() { return request().body; }
    /// Sends a whole response. HEAD requests get the headers only.
    virtual void respond(HttpResponse response) = 0;
    /// Sends the status and headers now and keeps the response open (chunked, or until close
    /// for HTTP/1.0 clients).
    virtual std::shared_ptr<ResponseStream> openStream(int status, HttpHeaders headers) = 0;
    virtual bool answered() const = 0;
    /// Whether the client has closed its connection, so that nobody waits for the answer any
    /// more: long work for it may be given up. Any thread; false where it cannot be told.
    virtual bool clientGone() const { return false; }
};

/// What a server calls for each request, on the event loop thread. It must not block: work
/// goes to a thread pool.
using HttpHandler = std::function<void(std::shared_ptr<Exchange>)>;

} // namespace dravo::net
