#include "web/request_handler.h"

#include "base/log.h"
#include "web/application.h"

namespace dravo::web {

namespace {

[[noreturn]] void notAllowed()
{
    throw HttpError(405);
}

} // namespace

void RequestHandler::dispatch(Application& app, Request& request, Response& response,
                              const RouteArgs& args)
{
    app_ = &app;
    request_ = &request;
    response_ = &response;
    try {
        const std::string& method = request.method();
        if (method == "GET")
            get(args);
        else if (method == "POST")
            post(args);
        else if (method == "PUT")
            put(args);
        else if (method == "DELETE")
            del(args);
        else if (method == "HEAD")
            head(args);
        else if (method == "OPTIONS")
            options(args);
        else
            notAllowed();
    } catch (const HttpError& e) {
        if (response.streaming())
            return;
        response.headers() = {};
        response.error(e.status(), e.what());
    } catch (...) {
        // The client learns nothing of the cause; the log has it. Never the query: it may
        // carry a run id or a token.
        base::logger("web").exception("Handler failed: {} {}", request.method(), request.path());
        if (response.streaming())
            return;
        response.headers() = {};
        response.error(500);
    }
}

void RequestHandler::get(const RouteArgs&)
{
    notAllowed();
}

void RequestHandler::post(const RouteArgs&)
{
    notAllowed();
}

void RequestHandler::put(const RouteArgs&)
{
    notAllowed();
}

void RequestHandler::del(const RouteArgs&)
{
    notAllowed();
}

void RequestHandler::head(const RouteArgs& args)
{
    get(args);
}

void RequestHandler::options(const RouteArgs&)
{
    notAllowed();
}

const Services& RequestHandler::services() const
{
    return app_->services();
}

} // namespace dravo::web
