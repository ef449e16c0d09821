#include "web/application.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "web/error_pages.h"
#include "web/local_exchange.h"
#include "web/request_handler.h"

#include <mutex>

namespace dravo::web {

namespace {

base::Logger& log()
{
    return base::logger("web");
}

/// The path of a target, still encoded, without query or fragment.
std::string_view rawPathOf(std::string_view target)
{
    return target.substr(0, target.find_first_of("?#"));
}

/// True when a path must not reach any row: a segment that decodes to ".." or holds NUL.
/// Encoded slashes and backslashes may stand in route arguments, which name records, not files.
bool isUnsafePath(std::string_view rawPath)
{
    for (const std::string& raw : base::split(rawPath, '/')) {
        std::string segment = base::percentDecode(raw);
        if (segment == ".." || segment.find('\0') != std::string::npos)
            return true;
        // "%2e%2e%2f.." decodes to "../..": no segment of it may climb either.
        if (segment.find('/') != std::string::npos)
            for (const std::string& inner : base::split(segment, '/'))
                if (inner == "..")
                    return true;
    }
    return false;
}

void answer(net::Exchange& exchange, int status, std::string_view message = "")
{
    if (exchange.answered())
        return;
    Response response;
    response.error(status, message);
    exchange.respond(response.take());
}

} // namespace

bool isUnsafeSegment(std::string_view segment)
{
    return segment == ".." ||
           segment.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
           !base::isValidUtf8(segment);
}

/// A route row's handler factory, looked up once when the row first takes a request.
struct Application::Row {
    std::mutex mutex;
    bool looked = false;
    HandlerFactory factory;
};

Application::Application(RouteList routes, const base::Registry& registry, Services& services,
                         Options options)
    : router_(std::move(routes)), registry_(registry), services_(services), options_(options)
{
    rows_.reserve(router_.routes().size());
    for (std::size_t i = 0; i < router_.routes().size(); ++i)
        rows_.push_back(std::make_unique<Row>());
}

Application::~Application() = default;

void Application::setExecutor(Executor executor)
{
    executor_ = std::move(executor);
}

HandlerFactory Application::factoryOf(std::size_t row)
{
    Row& r = *rows_[row];
    std::lock_guard lock(r.mutex);
    if (!r.looked) {
        r.looked = true;
        const Route& route = router_.routes()[row];
        try {
            r.factory = registry_.resolve<HandlerFactory>(route.handler);
        } catch (const base::Error& e) {
            log().error("Route {} names the handler {}, which cannot be used: {}", route.pattern,
                        route.handler, e.what());
        }
    }
    return r.factory;
}

std::unique_ptr<RequestHandler> Application::handlerFor(std::string_view path, RouteArgs& args)
{
    std::optional<RouteMatch> match = router_.match(path);
    if (!match)
        return nullptr;
    HandlerFactory factory = factoryOf(match->row);
    if (!factory)
        return nullptr;
    args = match->args;
    return factory();
}

std::uint64_t Application::bodyLimit(std::string_view method, std::string_view target) const
{
    const BodyLimits& limits = options_.bodyLimits;
    if (method != "POST" && method != "PUT" && method != "PATCH")
        return limits.form;
    std::string path;
    try {
        path = decodedPath(target);
    } catch (const base::ValueError&) {
        return limits.form;
    }
    const std::optional<RouteMatch> match = router_.match(path);
    return match ? limits.of(router_.routes()[match->row].body) : limits.form;
}

std::optional<net::HttpResponse> Application::checkBeforeBody(const net::HttpRequest& head)
{
    if (isUnsafePath(rawPathOf(head.target)))
        return std::nullopt;
    std::optional<Request> request;
    try {
        request.emplace(head);
    } catch (const base::ValueError&) {
        return std::nullopt; // answered 400 once the request is whole
    }
    std::optional<RouteMatch> match = router_.match(request->path());
    if (!match)
        return std::nullopt;
    HandlerFactory factory = factoryOf(match->row);
    if (!factory)
        return std::nullopt;
    Response response;
    if (factory()->admit(*this, *request, response, match->args))
        return std::nullopt;
    return response.take();
}

net::HttpResponse Application::refusalAnswer(const net::HttpRequest& head,
                                             const net::Refusal& refusal)
{
    // A connection refused before its first request has no language to answer in.
    if (head.target.empty())
        return net::plainRefusal(refusal);
    std::optional<Request> request;
    try {
        // Only the header is there: a form's type would ask for a body that never came.
        net::HttpRequest header = head;
        header.headers.remove("Content-Type");
        request.emplace(std::move(header));
    } catch (const base::ValueError&) {
        return net::plainRefusal(refusal);
    }
    auto say = [&](std::string_view text, std::string_view name, const std::string& value) {
        return base::replaceAll(translated(services_, *request, text), name, value);
    };
    std::string text;
    switch (refusal.kind) {
    case net::RefusalKind::TooLarge:
        text = say("The data sent is larger than this address takes (at most %(limit)s). Send "
                   "less at a time: a smaller file, or the records in several parts.",
                   "%(limit)s", net::byteSize(refusal.limit));
        break;
    case net::RefusalKind::Busy:
        text = translated(services_, *request,
                          "The server is taking in too much data at the moment to take this "
                          "request. Please send it again in a few seconds.");
        break;
    case net::RefusalKind::Displaced:
        text = translated(services_, *request,
                          "The server holds as many connections as it may, and yours was closed "
                          "to make room for another address's. Please send the request again in "
                          "a moment.");
        break;
    case net::RefusalKind::TooManyConnections:
        text = say("Too many connections are open from your address (at most %(count)s). Close "
                   "some, or wait until they are done, and try again.",
                   "%(count)s", std::to_string(refusal.limit));
        break;
    case net::RefusalKind::TooSlow:
        text = say("The data arrived too slowly (less than %(rate)s a second), so the server "
                   "stopped waiting for it. Please send it again over a faster connection.",
                   "%(rate)s", net::byteSize(refusal.limit));
        break;
    case net::RefusalKind::DiskFull:
        text = translated(services_, *request, kDiskFullText);
        break;
    case net::RefusalKind::AnswersHeld:
        text = translated(services_, *request,
                          "The server holds as many answers as it may for clients that have not "
                          "read them yet. Please ask again in a few seconds.");
        break;
    }
    net::HttpResponse response;
    response.status = refusal.status;
    if (request->headers().get("Accept", "").find("application/json") != std::string::npos) {
        response.headers.add("Content-Type", "application/json");
        response.body = base::toJson(base::JsonObject{{"error", text}});
    } else {
        response.headers.add("Content-Type", "text/plain; charset=utf-8");
        response.body = std::move(text);
    }
    if (refusal.retryAfter > 0)
        response.headers.add("Retry-After", std::to_string(refusal.retryAfter));
    return response;
}

void Application::answerWithPage(net::Exchange& exchange, Request& request, int status)
{
    if (ErrorPages* pages = services_.find<ErrorPages>()) {
        try {
            if (std::optional<net::HttpResponse> page = pages->page(*this, request, status)) {
                exchange.respond(std::move(*page));
                return;
            }
        } catch (...) {
            log().exception("Error page {} failed", status);
        }
    }
    answer(exchange, status);
}

void Application::serve(net::Exchange& exchange)
{
    try {
        const net::HttpRequest& raw = exchange.request();
        if (isUnsafePath(rawPathOf(raw.target))) {
            answer(exchange, 404);
            return;
        }
        std::optional<Request> request;
        try {
            // The body moves into the request instead of being copied with it.
            net::HttpBody body = exchange.takeBody();
            net::HttpRequest parsed = raw;
            parsed.body = std::move(body);
            request.emplace(std::move(parsed));
        } catch (const base::ValueError& e) {
            log().info("Refused {} {}: {}", raw.method, std::string(rawPathOf(raw.target)),
                       e.what());
            // The reason concerns only what the client sent, so the client may read it.
            answer(exchange, 400, e.what());
            return;
        }
        std::optional<RouteMatch> match = router_.match(request->path());
        if (!match) {
            answerWithPage(exchange, *request, 404);
            return;
        }
        HandlerFactory factory = factoryOf(match->row);
        if (!factory) {
            answerWithPage(exchange, *request, 500);
            return;
        }
        std::unique_ptr<RequestHandler> handler = factory();
        if (std::optional<std::string> refusal = request->refusal(handler->byteParameters())) {
            log().info("Refused {} {}: {}", raw.method, std::string(rawPathOf(raw.target)),
                       *refusal);
            answer(exchange, 400, *refusal);
            return;
        }
        Response response;
        // The exchange lives as long as this call; the stream it opens keeps itself alive.
        response.attach(std::shared_ptr<net::Exchange>(&exchange, [](net::Exchange*) {}));
        handler->dispatch(*this, *request, response, match->args,
                          router_.routes()[match->row].effect);
        if (response.streaming())
            return;
        // A handler that failed left the plain 500; people get the page of the layout.
        if (response.status() == 500 && response.body() == net::reasonPhrase(500))
            answerWithPage(exchange, *request, 500);
        else
            exchange.respond(response.take());
    } catch (...) {
        log().exception("Request failed: {} {}", exchange.request().method,
                        std::string(rawPathOf(exchange.request().target)));
        answer(exchange, 500);
    }
}

net::HttpResponse Application::getResponse(std::string_view method, std::string_view url,
                                           const FormParams& form)
{
    net::HttpRequest raw;
    raw.method = std::string(method);
    raw.target = std::string(url);
    raw.remoteAddress = "127.0.0.1";
    raw.inProcess = true;
    std::string encoded;
    for (const auto& [name, value] : form) {
        if (!encoded.empty())
            encoded += '&';
        encoded += base::percentEncode(name) + "=" + base::percentEncode(value);
    }
    if (!encoded.empty()) {
        if (raw.method == "GET" || raw.method == "HEAD") {
            raw.target += raw.target.find('?') == std::string::npos ? '?' : '&';
            raw.target += encoded;
        } else {
            raw.headers.set("Content-Type", "application/x-www-form-urlencoded");
            raw.body = std::move(encoded);
        }
    }
    LocalExchange exchange(std::move(raw));
    serve(exchange);
    net::HttpResponse out = exchange.result();
    if (method == "HEAD")
        out.body.clear();
    return out;
}

} // namespace dravo::web
