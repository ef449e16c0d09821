#pragma once

#include "web/request.h"
#include "web/response.h"
#include "web/router.h"
#include "web/services.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::label {
struct DesignFaultReport;
}

namespace dravo::web {

class Application;

/// The groups of the route pattern that matched, in order.
using RouteArgs = std::vector<std::string>;

/// Serves one request. The application makes a new handler object for every request from the
/// factory registered under the route row's dotted name, calls `dispatch` once on a pool thread
/// and drops it. A method the handler does not override answers 405. A `label::DesignFault`
/// (a design, or the values it is drawn with, that cannot be drawn) answers 422 with its cause
/// (`answerDesignFault`) and is logged as a warning; any other exception but `HttpError` is
/// logged as an error and answered 500 without details.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    /// The parameters this handler reads as bytes (`Request::findBytes`). A value that is not
    /// UTF-8 under any other name refuses the request with 400 before the handler runs.
    virtual std::vector<std::string> byteParameters() const { return {}; }

    /// Binds the request and calls the operation of its method. A browser page of another site
    /// is refused with 403 before that where the route's `effect` says the request would change
    /// something. A JSONP call (a `callback` parameter) from such a page is answered as to a
    /// visitor without cookies, and sets none.
    void dispatch(Application& app, Request& request, Response& response, const RouteArgs& args,
                  Effect effect = Effect::ChangesOnPost);

    /// Checks a request whose body has not been read yet (`request` has none) with
    /// `checkHead`: true to read the body and go on, false with the refusal in `response`.
    bool admit(Application& app, Request& request, Response& response, const RouteArgs& args);

protected:
    virtual void get(const RouteArgs& args);
    virtual void post(const RouteArgs& args);
    virtual void put(const RouteArgs& args);
    virtual void del(const RouteArgs& args);
    /// GET without the body, unless overridden.
    virtual void head(const RouteArgs& args);
    virtual void options(const RouteArgs& args);

    /// What can be checked from the request line and headers alone, before the body is read
    /// (a run id, a sign-in): throws HttpError to refuse the request, or sets an answer of
    /// status 300 or more (a redirect to sign-in) on `response()`. Runs on the event loop,
    /// so it must not block. The base lets every request on.
    virtual void checkHead(const RouteArgs& args);

    /// Whether this handler has an operation for `method`, one of those that carry a body
    /// ("POST", "PUT", "DELETE", "PATCH"). One it has none for is answered 405 before the body
    /// is read. The base says yes and leaves the answer to the operation; a handler that only
    /// reads says no.
    virtual bool takesBody(std::string_view method) const;

    /// Whether this handler's answers are JSON, so that a refusal is JSON too.
    virtual bool answersJson() const { return false; }

    Request& request() { return *request_; }
    Response& response() { return *response_; }
    Application& app() { return *app_; }
    const Services& services() const;
    template <class T>
    T& service() const
    {
        return services().get<T>();
    }

private:
    void callMethod(const RouteArgs& args);

    Application* app_ = nullptr;
    Request* request_ = nullptr;
    Response* response_ = nullptr;
};

/// Answers that `report`'s design cannot be drawn: 422, with the report's text as plain text,
/// or its JSON form (`DesignFaultReport::toJson`) when `json` holds or the request accepts
/// "application/json". What the handler had written and its content headers are dropped.
void answerDesignFault(const Request& request, Response& response,
                       const label::DesignFaultReport& report, bool json = false);

/// What a caller learns when the disk had no room for what it sent.
inline constexpr std::string_view kDiskFullText =
    "The server's disk is full; nothing was stored. Try again once there is room.";

/// Answers that the disk is full (a `store::DiskFullError`): 507, with `kDiskFullText` in the
/// request's language as plain text, or as {"error": ...} when `json` holds or the request
/// accepts "application/json". What the handler had written is dropped.
void answerDiskFull(const Services& services, const Request& request, Response& response,
                    bool json = false);

/// Thrown where a store would pass a budget of space that the server keeps for one kind of
/// caller, with the disk itself not full: nothing was stored. Answered as `answerDiskFull` is,
/// with the message's own text; it is no fault of the server, so it logs no error.
class OutOfRoom : public base::Error {
public:
    using base::Error::Error;
};

/// Answers `status` with `text` in the request's language as plain text, or as {"error": ...}
/// when `json` holds or the request accepts "application/json". What the handler had written is
/// dropped.
void answerRefusal(const Services& services, const Request& request, Response& response, int status,
                   std::string_view text, bool json = false);

/// `answerRefusal` with 507.
void answerNoRoom(const Services& services, const Request& request, Response& response,
                  std::string_view text, bool json = false);

/// `text` in the request's language, as its pages would show it.
std::string translated(const Services& services, const Request& request, std::string_view text);

/// Makes a handler for one request.
using HandlerFactory = std::function<std::unique_ptr<RequestHandler>()>;

template <class H>
HandlerFactory handlerFactory()
{
    return [] { return std::make_unique<H>(); };
}

/// Thrown by a handler to answer with a status and a short plain text.
class HttpError : public base::Error {
public:
    explicit HttpError(int status, const std::string& message = "")
        : base::Error(message), status_(status)
    {
    }
    int status() const { return status_; }

private:
    int status_;
};

} // namespace dravo::web
