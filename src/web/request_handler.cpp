#include "web/request_handler.h"

#include "base/config.h"
#include "base/log.h"
#include "label/description/design_fault.h"
#include "web/application.h"
#include "web/cross_site.h"
#include "web/identity.h"
#include "web/language.h"
#include "web/page_templates.h"

namespace dravo::web {

namespace {

[[noreturn]] void notAllowed()
{
    throw HttpError(405);
}

} // namespace

std::string translated(const Services& services, const Request& request, std::string_view text)
{
    const PageTemplates* pages = services.find<PageTemplates>();
    if (!pages)
        return std::string(text);
    try {
        const std::string language =
            chooseLanguage(pages->languages(), request.path(), request.cookie("LANGUAGE"),
                           request.headers().get("Accept-Language", ""));
        return pages->catalogue(language)->gettext(text);
    } catch (const std::exception&) {
        base::logger("web").exception("The catalogue for a refusal could not be read");
        return std::string(text);
    }
}

namespace {

/// Whether `request` carries an access token in its header. Credentials that a browser adds
/// by itself once a proxy in front asked for them ("Basic", "Digest", "Negotiate") travel with
/// another site's post as well, so they are no token.
bool carriesAccessToken(const Request& request)
{
    const std::string header = request.headers().get("Authorization", "");
    return header.starts_with("Bearer ") || header.starts_with("OAuth ");
}

/// Whether `request` would change something on the authority of the browser's session while
/// it comes from a page of another host. A bearer token, which no page of another site can
/// make a browser send, authorises a request on its own.
bool crossSiteUnderSession(const Services& services, const Request& request)
{
    const std::string& method = request.method();
    if (method == "GET" || method == "HEAD" || method == "OPTIONS" || request.inProcess() ||
        carriesAccessToken(request))
        return false;
    const base::Config* config = services.find<base::Config>();
    if (!fromAnotherHost(request, config ? config->text("templates.globals.dravoSite", "") : ""))
        return false;
    const Identity* identity = services.find<Identity>();
    return identity && identity->hasSession(request);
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

void RequestHandler::checkHead(const RouteArgs&) {}

bool RequestHandler::admit(Application& app, Request& request, Response& response,
                           const RouteArgs& args)
{
    app_ = &app;
    request_ = &request;
    response_ = &response;
    try {
        checkHead(args);
        // A check may also answer by itself, with a redirect to sign-in.
        return response.status() < 300;
    } catch (const HttpError& e) {
        response.error(e.status(), e.what());
        return false;
    }
}

void RequestHandler::dispatch(Application& app, Request& request, Response& response,
                              const RouteArgs& args)
{
    app_ = &app;
    request_ = &request;
    response_ = &response;
    try {
        if (crossSiteUnderSession(app.services(), request)) {
            base::logger("web").warning(
                "Refused {} {} sent from another site ({})", request.method(), request.path(),
                request.headers().get("Origin", request.headers().get("Referer", "")));
            throw HttpError(403, translated(app.services(), request,
                                            "This form was sent from a page of another site, so "
                                            "it was not carried out. Open the page on this "
                                            "server and send the form from there."));
        }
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
