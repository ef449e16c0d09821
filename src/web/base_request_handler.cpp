#include "web/base_request_handler.h"

#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "web/catalogue.h"
#include "web/page_cache.h"
#include "web/page_templates.h"

#include <cctype>

namespace dravo::web {

namespace {

base::Logger& log()
{
    return base::logger("web.base");
}

/// Each language by its own name, for the language choice.
std::string nativeName(std::string_view code)
{
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"en", "English"},  {"de", "Deutsch"},  {"cn", "中文"},    {"zh", "中文"},
        {"fr", "Français"}, {"it", "Italiano"}, {"es", "Español"}, {"nl", "Nederlands"},
    };
    for (const auto& [known, name] : names)
        if (known == code)
            return std::string(name);
    return std::string(code);
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

bool isDottedIdentifier(std::string_view name)
{
    if (name.empty() || name.size() > 256)
        return false;
    bool segmentStart = true;
    for (char c : name) {
        bool letter = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
        if (c == '.') {
            if (segmentStart)
                return false;
            segmentStart = true;
        } else if (segmentStart) {
            if (!letter)
                return false;
            segmentStart = false;
        } else if (!letter && !std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !segmentStart;
}

void BaseRequestHandler::get(const RouteArgs& args)
{
    begin(args);
    if (prepare())
        doGet();
}

void BaseRequestHandler::post(const RouteArgs& args)
{
    begin(args);
    if (prepare()) {
        doPost();
        doGet();
    }
}

void BaseRequestHandler::begin(const RouteArgs& args)
{
    if (begun_)
        return;
    begun_ = true;
    args_ = args;
    if (const base::Json* globals = config().find("templates.globals");
        globals && globals->isObject())
        template_values = *globals;
}

const base::Config& BaseRequestHandler::config() const
{
    return service<base::Config>();
}

const PageTemplates& BaseRequestHandler::templates() const
{
    return service<PageTemplates>();
}

const std::optional<SignedInUser>& BaseRequestHandler::currentUser()
{
    if (!userLooked_) {
        userLooked_ = true;
        if (const Identity* identity = services().find<Identity>())
            user_ = identity->currentUser(request(), response());
    }
    return user_;
}

bool BaseRequestHandler::hasSession()
{
    if (!session_) {
        const Identity* identity = services().find<Identity>();
        session_ = identity && identity->hasSession(request());
    }
    return *session_;
}

std::string BaseRequestHandler::siteAddress()
{
    std::string site = config().text("templates.globals.dravoSite", "");
    if (site.empty())
        return request().origin();
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    return site;
}

bool BaseRequestHandler::prepare()
{
    begin(args_);
    const PageTemplates& pages = templates();
    const LanguageSettings& settings = pages.languages();
    Request& req = request();
    if (routeLanguage && settings.match(*routeLanguage))
        language = *settings.match(*routeLanguage);
    else
        language = chooseLanguage(settings, req.path(), req.cookie("LANGUAGE"),
                                  req.headers().get("Accept-Language", ""));
    catalogue_ = pages.catalogue(language);

    base::JsonObject& v = template_values.members();
    std::string scheme = req.scheme();
    std::string pathQuery = req.path();
    if (!req.queryString().empty())
        pathQuery += "?" + req.queryString();
    v.set("scheme", scheme);
    v.set("avatar",
          config().text(scheme == "https" ? "avatar.SECURE_URL" : "avatar.NORMAL_URL", ""));
    v.set("url", req.url());
    v.set("path", req.path());
    v.set("pathQuery", pathQuery);
    v.set("site", siteAddress());
    v.set("language", language);
    base::Json languages = base::Json::array();
    for (const std::string& code : settings.supported)
        languages.push(base::JsonObject{{"code", code}, {"name", nativeName(code)}});
    v.set("languages", std::move(languages));
    const base::Json* country = config().find("templates.countryMap." + language);
    v.set("country", country && country->isText() ? country->text() : upper(language));
    v.set("templateBase", "layout.html");

    const std::optional<SignedInUser>& user = currentUser();
    v.set("signedIn", user.has_value());
    v.set("nickname", user ? base::Json(user->nickname) : base::Json());
    v.set("role", user ? user->role : std::string());
    v.set("logoutUrl", "/logout");
    v.set("loginUrl", "/login?continue=" + base::percentEncode(pathQuery, "/"));
    if (!v.contains("minimize"))
        v.set("minimize", "");

    if (template_values.get("devServer", false))
        cacheable = false;
    return true;
}

std::string BaseRequestHandler::cacheKey()
{
    return templateName + "@" + language + "@" + request().url();
}

void BaseRequestHandler::doGet()
{
    if (request().cookie("DEBUG") == "True") {
        template_values["minimize"] = "";
        cacheable = false;
    }
    PageCache* cache = services().find<PageCache>();
    // Pages of a session carry its nickname: they are neither served from nor kept in the cache.
    bool useCache = cache && cacheable && !template_values.get("devServer", false) && !hasSession();
    std::string key;
    if (useCache) {
        key = cacheKey();
        try {
            if (std::optional<std::string> hit = cache->get(key)) {
                writePage(*hit);
                return;
            }
        } catch (const std::exception&) {
            log().exception("Page cache look-up failed");
        }
    }
    std::optional<std::string> page = render();
    if (!page)
        return;
    if (useCache) {
        try {
            cache->set(key, *page);
        } catch (const std::exception&) {
            log().exception("Page cache store failed");
        }
    }
    writePage(*page);
}

std::optional<std::string> BaseRequestHandler::render()
{
    // A handler without a page takes posts only: a GET is the caller's mistake, not a fault.
    if (templateName.empty()) {
        errorPage(405);
        return std::nullopt;
    }
    std::shared_ptr<const Template> page;
    try {
        page = templates().environment(language).get(templateName);
    } catch (const std::exception&) {
        log().exception("Render {}", templateName);
        errorPage(403);
        return std::nullopt;
    }
    try {
        return page->render(template_values);
    } catch (const std::exception&) {
        log().exception("Render template {} in {}", templateName, language);
        errorPage(400);
        return std::nullopt;
    }
}

void BaseRequestHandler::writePage(const std::string& page)
{
    response().setContentType("text/html; charset=utf-8");
    response().write(page);
}

void BaseRequestHandler::errorPage(int status)
{
    response().error(status);
    if (language.empty() && !BaseRequestHandler::prepare())
        return;
    template_values["status"] = status;
    template_values["reason"] = std::string(net::reasonPhrase(status));
    try {
        const TemplateEnvironment& env = templates().environment(language);
        std::shared_ptr<const Template> page;
        try {
            page = env.get(std::to_string(status) + ".html");
        } catch (const TemplateNotFound&) {
            page = env.get("error.html");
        }
        std::string text = page->render(template_values);
        response().clear();
        writePage(text);
    } catch (const std::exception&) {
        log().exception("Error page {} in {}", status, language);
    }
}

std::string BaseRequestHandler::_(std::string_view text) const
{
    return translation().gettext(text);
}

const Translator& BaseRequestHandler::translation() const
{
    static const Catalogue untranslated;
    return catalogue_ ? *catalogue_ : untranslated;
}

} // namespace dravo::web
