#include "web/request_handler.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/log.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"
#include "net/disk_full_log.h"
#include "store/database.h"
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

std::string publicSite(const Services& services)
{
    const base::Config* config = services.find<base::Config>();
    return config ? config->text("templates.globals.dravoSite", "") : "";
}

/// Whether the browser holds an identity that records belong to: a session, or a visitor's.
bool carriesCookieIdentity(const Services& services, const Request& request)
{
    if (request.cookie(kVisitorCookie))
        return true;
    const Identity* identity = services.find<Identity>();
    return identity && identity->hasSession(request);
}

/// Whether `request` would change something while it comes from a browser page elsewhere. A
/// bearer token, which no page of another site can make a browser send, authorises a request
/// on its own; a request of this process is its own.
bool changesFromElsewhere(const Services& services, const Request& request, Effect effect)
{
    const std::string& method = request.method();
    const bool reads = method == "GET" || method == "HEAD";
    if (method == "OPTIONS" || (reads && effect == Effect::ChangesOnPost) || request.inProcess() ||
        carriesAccessToken(request))
        return false;
    if (!sentFromElsewhere(request, publicSite(services)))
        return false;
    return effect == Effect::ChangesOnGet || carriesCookieIdentity(services, request);
}

/// Whether `request` is a JSONP call that a page elsewhere made: such a page may read only what
/// a visitor without cookies would read, since the answer runs as its script.
bool jsonpFromElsewhere(const Services& services, const Request& request)
{
    return !request.inProcess() && request.find("callback").has_value() &&
           sentFromElsewhere(request, publicSite(services));
}

/// Whether an answer in words goes as JSON: the handler's own form, or what the caller accepts.
bool wordsAsJson(const Request& request, bool json)
{
    return json ||
           request.headers().get("Accept", "").find("application/json") != std::string::npos;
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
    if (wordsAsJson(request, json)) {
        response.setContentType("application/json");
        response.write(base::toJson(report.toJson()));
    } else {
        response.setContentType("text/plain; charset=utf-8");
        response.write(report.text());
    }
}

void answerRefusal(const Services& services, const Request& request, Response& response, int status,
                   std::string_view text, bool json)
{
    response.headers().remove("Content-Type");
    response.headers().remove("Content-Disposition");
    response.clear();
    response.setStatus(status);
    const std::string words = translated(services, request, text);
    if (wordsAsJson(request, json)) {
        response.setContentType("application/json");
        response.write(base::toJson(base::JsonObject{{"error", words}}));
    } else {
        response.setContentType("text/plain; charset=utf-8");
        response.write(words);
    }
}

void answerNoRoom(const Services& services, const Request& request, Response& response,
                  std::string_view text, bool json)
{
    answerRefusal(services, request, response, 507, text, json);
}

void answerDiskFull(const Services& services, const Request& request, Response& response, bool json)
{
    answerNoRoom(services, request, response, kDiskFullText, json);
}

void RequestHandler::checkHead(const RouteArgs&) {}

bool RequestHandler::takesBody(std::string_view) const
{
    return true;
}

bool RequestHandler::admit(Application& app, Request& request, Response& response,
                           const RouteArgs& args)
{
    app_ = &app;
    request_ = &request;
    response_ = &response;
    try {
        const std::string& method = request.method();
        if ((method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH") &&
            !takesBody(method))
            notAllowed();
        checkHead(args);
        // A check may also answer by itself, with a redirect to sign-in.
        return response.status() < 300;
    } catch (const HttpError& e) {
        response.error(e.status(), e.what());
        return false;
    }
}

void RequestHandler::dispatch(Application& app, Request& request, Response& response,
                              const RouteArgs& args, Effect effect)
{
    app_ = &app;
    request_ = &request;
    response_ = &response;
    const bool anonymous = jsonpFromElsewhere(app.services(), request);
    try {
        if (changesFromElsewhere(app.services(), request, effect)) {
            const net::HttpHeaders& headers = request.headers();
            base::logger("web").warning(
                "Refused {} {} sent from another site ({})", request.method(), request.path(),
                headers.get("Origin",
                            headers.get("Referer",
                                        "Sec-Fetch-Site: " + headers.get("Sec-Fetch-Site", ""))));
            const bool link = request.method() == "GET" || request.method() == "HEAD";
            throw HttpError(
                403, translated(app.services(), request,
                                link ? "This link was followed from a page of another site, so it "
                                       "was not carried out. Open the page on this server and "
                                       "follow the link from there."
                                     : "This form was sent from a page of another site, so it was "
                                       "not carried out. Open the page on this server and send "
                                       "the form from there."));
        }
        if (anonymous)
            request.dropCookies();
        callMethod(args);
        net::DiskFullLog::process().lookForRoom();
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
    } catch (const store::DiskFullError& full) {
        // Nothing the caller did wrong: the operator must make room, and the caller may try
        // again. The operator is told once, not at every request that meets the full disk.
        net::DiskFullLog::process().refused(request.method() + " " + request.path() + " (" +
                                            full.what() + ")");
        if (response.streaming())
            return;
        // The web services answer JSON when asked with "output=json".
        answerDiskFull(app.services(), request, response,
                       answersJson() || request.get("output") == "json");
    } catch (const OutOfRoom& refused) {
        // A budget that the caller reached, not a fault of the server; whoever keeps the budget
        // tells the operator once.
        base::logger("web").info("{} {}: {}", request.method(), request.path(), refused.what());
        if (response.streaming())
            return;
        answerNoRoom(app.services(), request, response, refused.what(),
                     answersJson() || request.get("output") == "json");
    } catch (const base::BusyError& busy) {
        // Refused for now, not failed: the log has it where it was refused.
        if (response.streaming())
            return;
        response.clear();
        response.headers().set("Retry-After", std::to_string(busy.retryAfter().count()));
        response.error(503, translated(app.services(), request, busy.what()));
    } catch (const label::DrawingCancelled& cancelled) {
        // Nobody reads the answer; the work stopped because of that.
        base::logger("web").info("{} {}: {}", request.method(), request.path(), cancelled.what());
        if (response.streaming())
            return;
        response.clear();
        response.error(503, cancelled.what());
    } catch (...) {
        // The client learns nothing of the cause; the log has it. Never the query: it may
        // carry a run id or a token.
        base::logger("web").exception("Handler failed: {} {}", request.method(), request.path());
        if (response.streaming())
            return;
        response.headers() = {};
        response.error(500);
    }
    // A page elsewhere must not hand the browser an identity either: it would replace the one
    // the browser holds.
    if (anonymous)
        response.headers().remove("Set-Cookie");
}

void RequestHandler::callMethod(const RouteArgs& args)
{
    const std::string& method = request().method();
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
