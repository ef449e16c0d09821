#pragma once

#include "net/exchange.h"
#include "net/http_server.h"
#include "web/body_limits.h"
#include "web/request_handler.h"
#include "web/router.h"
#include "web/services.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Registry;
}

namespace dravo::web {

/// Runs a piece of work on some thread, soon. Throws when it cannot take the work.
using Executor = std::function<void(std::function<void()>)>;

/// Form fields of an in-process request, in order; a name may repeat.
using FormParams = std::vector<std::pair<std::string, std::string>>;

/// The web application: the joined route list, the handlers behind it and the services they
/// use. It serves requests from connections on a thread pool, never on the event loop, and
/// requests made in process on the caller's own thread.
///
/// A row's handler name is looked up in the registry when the row first takes a request, so a
/// name that nothing registered fails only the requests that reach that row (500). A path that
/// no row takes is 404; a path with a ".." segment or a NUL byte is 404 before any row is tried.
/// The registry and the services must outlive the application.
class Application {
public:
    struct Options {
        /// Handed down from `debug.webappDebug`; handlers may show more when it is set.
        bool debug = false;
        BodyLimits bodyLimits;
    };

    /// Throws ValueError for a pattern that does not compile.
    Application(RouteList routes, const base::Registry& registry, Services& services,
                Options options);
    Application(RouteList routes, const base::Registry& registry, Services& services)
        : Application(std::move(routes), registry, services, Options{})
    {
    }
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    /// The request pool, for in-process requests that must not run on the event loop.
    void setExecutor(Executor executor);
    /// That pool; empty until set.
    const Executor& executor() const { return executor_; }

    /// Serves one request on the calling thread and answers it on `exchange`.
    void serve(net::Exchange& exchange);

    /// An in-process request on the calling thread, without a socket: for task queues, periodic
    /// URLs and tests. Works before the event loop runs. With GET or HEAD the form fields join
    /// the query; with other methods they are sent as an urlencoded body.
    net::HttpResponse getResponse(std::string_view method, std::string_view url,
                                  const FormParams& form = {});

    /// The largest body that a request for `target` may carry: the limit of its row's class for
    /// the methods that send a body (POST, PUT, PATCH), the form limit for every other method,
    /// for a path that no row takes and for a target that is no path. Any thread; it does not
    /// block.
    std::uint64_t bodyLimit(std::string_view method, std::string_view target) const;
    const BodyLimits& bodyLimits() const { return options_.bodyLimits; }

    /// The route's checks that need no body (`RequestHandler::checkHead`), for a request whose
    /// header alone has been read: the refusal to answer before its body, or nothing to go on.
    /// On the event loop; it does not block.
    std::optional<net::HttpResponse> checkBeforeBody(const net::HttpRequest& head);

    /// The server's own refusal (a body over its limit, a busy server, a body that trickles, too
    /// many connections) in the words of the request's language: JSON `{"error": ...}` for a
    /// caller that accepts JSON, else plain text. Any thread; it does not block.
    net::HttpResponse refusalAnswer(const net::HttpRequest& head, const net::Refusal& refusal);

    /// A new handler of the row that takes `path`, with the row's arguments in `args`; nothing
    /// when no row takes it or its handler cannot be had. For handing a request on in process.
    std::unique_ptr<RequestHandler> handlerFor(std::string_view path, RouteArgs& args);

    Services& services() { return services_; }
    const Services& services() const { return services_; }
    const RouteList& routes() const { return router_.routes(); }
    bool debug() const { return options_.debug; }

private:
    struct Row;
    HandlerFactory factoryOf(std::size_t row);
    /// Answers `status` with the page of the `ErrorPages` service, or in plain text.
    void answerWithPage(net::Exchange& exchange, Request& request, int status);

    Router router_;
    const base::Registry& registry_;
    Services& services_;
    Options options_;
    std::vector<std::unique_ptr<Row>> rows_;
    Executor executor_;
};

/// True when `segment`, decoded, is one that must never reach a file or a handler: "..", or
/// text holding "/", "\" or NUL, or bytes that are not UTF-8.
bool isUnsafeSegment(std::string_view segment);

} // namespace dravo::web
