#pragma once

#include "base/json.h"
#include "web/identity.h"
#include "web/request_handler.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::web {

class Catalogue;
class PageTemplates;
class Translator;

/// The base of the page handlers. It needs no signed-in user.
///
/// GET runs `prepare` and, when that answers true, `doGet`; POST runs `prepare` and, when that
/// answers true, `doPost` and then `doGet`. A subclass that overrides `get` or `post` replaces
/// that flow. When `prepare` answers false the request ends with what has been written (an
/// empty 200 when nothing was).
///
/// It uses the services `base::Config` and `PageTemplates`, and `Identity` and `PageCache`
/// when they are provided.
class BaseRequestHandler : public RequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override;

    /// Fills the values every page has (see `docs/architecture.md`), settles `language` and
    /// answers true. A subclass's `prepare` calls this one first and stops when it is false.
    virtual bool prepare();
    /// Renders `templateName` with `template_values` and writes it, through the page cache
    /// while `cacheable` holds, the request has no cookie DEBUG=True, the globals do not mark
    /// a development server, and nobody has a session.
    virtual void doGet();
    /// The POST step; the base does nothing.
    virtual void doPost() {}

    /// Renders `templateName` in the request's language. A template that cannot be had (any
    /// failure) is logged as "Render NAME" and answered 403; a failure while rendering is
    /// logged as "Render template NAME in LANGUAGE" and answered 400. Nothing on failure.
    std::optional<std::string> render();
    /// Renders and writes the page with its content type.
    void writePage(const std::string& page);
    /// Answers `status` with its page through the layout ("404.html", "500.html", else
    /// "error.html") in the request's language; with plain text when that cannot be rendered.
    void errorPage(int status);

    /// The translation of `text` in the request's language.
    std::string _(std::string_view text) const;
    /// The catalogue of the request's language, set by `prepare`.
    const Translator& translation() const;

    /// The arguments of the route that took the request.
    const RouteArgs& routeArgs() const { return args_; }
    const base::Config& config() const;
    const PageTemplates& templates() const;
    /// The signed-in user, looked up once per request; nothing without `Identity`.
    const std::optional<SignedInUser>& currentUser();
    /// Whether the request has a session or a temporary identity.
    bool hasSession();
    /// The site's own address: the global `dravoSite`, or the request's origin when empty.
    std::string siteAddress();

    /// The template `doGet` renders.
    std::string templateName;
    /// Whether rendered pages may be kept and served from the page cache.
    bool cacheable = true;
    /// The values handed to the template; starts as a copy of `templates.globals`.
    base::Json template_values = base::Json::object();
    /// The page's language, one of `templates.supportedLanguages`.
    std::string language;
    /// A language the route fixes (LanguagePageHandler); it wins over cookie and browser.
    std::optional<std::string> routeLanguage;

    /// Takes the route's arguments and starts `template_values` from the globals; `get` and
    /// `post` of the base do it, a subclass that replaces them calls it first.
    void begin(const RouteArgs& args);

private:
    std::string cacheKey();

    RouteArgs args_;
    bool begun_ = false;
    bool userLooked_ = false;
    std::optional<SignedInUser> user_;
    std::optional<bool> session_;
    std::shared_ptr<const Catalogue> catalogue_;
};

/// Whether `name` may stand as a JSONP callback: identifiers joined by points ("app.done").
bool isDottedIdentifier(std::string_view name);

} // namespace dravo::web
