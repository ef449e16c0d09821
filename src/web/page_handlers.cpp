#include "web/page_handlers.h"

#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "web/page_templates.h"

namespace dravo::web {

namespace {

/// `target` when it is a path of this site, else "/": the language choice sends nobody away.
std::string localPath(std::string_view target)
{
    if (target.empty() || target[0] != '/' || target.substr(0, 2) == "//" ||
        target.substr(0, 2) == "/\\" || target.find_first_of("\r\n") != std::string_view::npos)
        return "/";
    return std::string(target);
}

/// `path` with a leading language segment ("/de/index.html") changed to `language`.
std::string withLanguage(const LanguageSettings& settings, const std::string& path,
                         const std::string& language)
{
    std::size_t end = path.find_first_of("/?#", 1);
    std::string first = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (!settings.match(first))
        return path;
    return "/" + language + (end == std::string::npos ? std::string() : path.substr(end));
}

} // namespace

void PageHandler::get(const RouteArgs& args)
{
    show(args.empty() ? std::string() : args[0], args);
}

void PageHandler::show(const std::string& page, const RouteArgs& args)
{
    begin(args);
    templateName = page + ".html";
    if (!prepare())
        return;
    try {
        templates().environment(language).get(templateName);
    } catch (const TemplateNotFound&) {
        errorPage(404);
        return;
    } catch (const std::exception&) {
        // A page that exists and does not compile is the renderer's to report.
    }
    doGet();
}

void LanguagePageHandler::get(const RouteArgs& args)
{
    if (args.size() >= 1)
        routeLanguage = args[0];
    show(args.size() >= 2 ? args[1] : std::string(), args);
}

void MainHandler::get(const RouteArgs& args)
{
    templateName = "main.html";
    BaseRequestHandler::get(args);
}

void MdHandler::get(const RouteArgs& args)
{
    begin(args);
    templateName = (args.empty() ? std::string() : args[0]) + ".md";
    if (!prepare())
        return;
    try {
        templates().environment(language).get(templateName);
    } catch (const TemplateNotFound& e) {
        // Anyone may ask for a page that is not there: refused with one line and no trace, so
        // that such requests cannot fill the log. A missing page that another one pulls in is
        // a fault of the site, and the renderer reports it.
        if (e.name() == templateName) {
            base::logger("web.base").info("No Markdown page {}", templateName);
            errorPage(403);
            return;
        }
    } catch (const std::exception&) {
        // A page that exists and does not compile is the renderer's to report.
    }
    doGet();
}

bool MdHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::JsonObject& v = template_values.members();
    v.set("pageName", routeArgs().empty() ? std::string() : routeArgs()[0]);
    v.set("scheme", request().scheme());
    // A request argument adds a value and never replaces one: "?nickname=..." or
    // "?loginUrl=..." must not change what the page says about the visitor.
    for (const std::string& name : request().arguments())
        if (!v.contains(name))
            v.set(name, request().get(name));
    return true;
}

void SelectLanguageHandler::get(const RouteArgs& args)
{
    begin(args);
    const LanguageSettings& settings = templates().languages();
    std::string target = localPath(request().get("continue", "/"));
    if (std::optional<std::string> code = settings.match(request().get("language"))) {
        CookieOptions options;
        options.maxAgeSeconds = 365L * 24 * 3600;
        options.secure = request().scheme() == "https";
        response().setCookie("LANGUAGE", *code, options);
        target = withLanguage(settings, target, *code);
    }
    response().redirect(target);
}

void RobotsTxtHandler::get(const RouteArgs&)
{
    response().setContentType("text/plain; charset=utf-8");
    response().write(config().text("templates.robots", ""));
}

void registerPageHandlers(base::Registry& registry)
{
    registry.add<HandlerFactory>("base.PageHandler", handlerFactory<PageHandler>());
    registry.add<HandlerFactory>("base.LanguagePageHandler", handlerFactory<LanguagePageHandler>());
    registry.add<HandlerFactory>("base.MainHandler", handlerFactory<MainHandler>());
    registry.add<HandlerFactory>("base.MdHandler", handlerFactory<MdHandler>());
    registry.add<HandlerFactory>("base.SelectLanguageHandler",
                                 handlerFactory<SelectLanguageHandler>());
    registry.add<HandlerFactory>("base.RobotsTxtHandler", handlerFactory<RobotsTxtHandler>());
}

} // namespace dravo::web
