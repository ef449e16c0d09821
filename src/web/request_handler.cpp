#include "web/request_handler.h"

#include "base/log.h"
#include "label/description/design_fault.h"
#include "web/application.h"

namespace dravo::web {

namespace {

[[noreturn]] void notAllowed()
{
    throw HttpError(405);
}

} // namespace

void answerDesignFault(const Request& request, Response& response,
                       const label::DesignFaultReport& report, bool json)
{
    // Whatever the handler meant to send (a PDF, an attachment) is not what is sent.
    response.headers().remove("Content-Type");
    response.headers().remove("Content-Disposition");
    response.clear();
    response.setStatus(422);
    if (json || request.headers().get("Accept", "").find("application/json") != std::string::npos) {
        response.setContentType("application/json");
        response.write(base::toJson(report.toJson()));
    } else {
        response.setContentType("text/plain; charset=utf-8");
        response.write(report.text());
    }
}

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
        // A deliberate answer: headers the handler set (cookies, CORS) stay.
        if (response.streaming())
            return;
        response.error(e.status(), e.what());
    } catch (const label::DesignFault& fault) {
        // The design, or the values it was drawn with, is the caller's to mend: he learns why,
        // and the log keeps no error for work the server did right.
        const label::DesignFaultReport& report = fault.report();
        base::logger("web").warning("Design {} cannot be drawn: {}",
                                    report.design.value_or("given as text"), report.text());
        if (response.streaming())
            return;
        answerDesignFault(request, response, report, answersJson());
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
