#pragma once

#include "web/base_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::web {

/// "/NAME.html": the template NAME.html from `templates.dirs`; 404 when there is none.
class PageHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override { get(args); }
    /// Renders `page` in the request's language, or answers the 404 page.
    void show(const std::string& page, const RouteArgs& args);
};

/// "/LANG/NAME.html": NAME.html in the language LANG when that is supported.
class LanguagePageHandler : public PageHandler {
protected:
    void get(const RouteArgs& args) override;
};

/// "/" and the language roots ("/de", "/de/"): the start page "main.html".
class MainHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override { get(args); }
};

/// "/PAGE.md": the Markdown page PAGE.md, with the values "pageName", "scheme" and every
/// request argument whose name is not a value of the page already. A page that is not there
/// answers 403 and logs one line at level info.
class MdHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override { get(args); }
    bool prepare() override;
};

/// "/selectLanguage": keeps `language` in the cookie LANGUAGE and sends the browser on to
/// `continue`, a path of this site ("/" for anything else).
class SelectLanguageHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override { get(args); }
};

/// "/robots.txt": the text of `templates.robots`.
class RobotsTxtHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
};

/// Registers the handlers above under "base.PageHandler", "base.LanguagePageHandler",
/// "base.MainHandler", "base.MdHandler", "base.SelectLanguageHandler" and
/// "base.RobotsTxtHandler".
void registerPageHandlers(base::Registry& registry);

} // namespace dravo::web
