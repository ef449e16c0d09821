#pragma once

#include "web/base_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::wiki {

/// "/wiki/ID": a text page with its sidebar, or a picture's bytes; a text page that does not
/// exist yet opens the editor, a missing picture answers 404. Never cached.
class WikiDisplayHandler : public web::BaseRequestHandler {
public:
    WikiDisplayHandler() { cacheable = false; }

protected:
    void get(const web::RouteArgs& args) override;
    bool prepare() override;

private:
    std::string pageId_;
};

/// "/wikiedit": the editor of the page `id` (GET) and its save (POST `id`, `content`, then on
/// to `cont`, by default the page). A save replaces the page whole.
class WikiEditHandler : public web::BaseRequestHandler {
public:
    WikiEditHandler()
    {
        templateName = "wikiedit.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

/// "/wikigraph": the upload form of the picture `id` (GET) and its upload (POST, a multipart
/// form whose file field `content` holds the picture). A post without a file changes nothing.
class WikiGraphHandler : public web::BaseRequestHandler {
public:
    WikiGraphHandler()
    {
        templateName = "wikigraph.html";
        cacheable = false;
    }
    std::vector<std::string> byteParameters() const override { return {"content"}; }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

/// "/wikidelete" (POST `id`, `cont`): deletes the page when it exists and goes on to `cont`,
/// by default the help start page `templates.globals.projectHelp`.
class WikiDeleteHandler : public web::RequestHandler {
protected:
    void post(const web::RouteArgs& args) override;
};

/// `location` as it may stand in a Location header: without CR, LF and NUL.
std::string headerSafe(std::string_view location);
/// Where a wiki form leads on to: `cont` when it is a path of this site or an address under
/// `siteOrigin` once `headerSafe` has made it, else `fallback`.
std::string continuation(std::string_view cont, std::string_view siteOrigin,
                         std::string_view fallback);

/// Registers the handlers of the help wiki under "wiki.*".
void registerHandlers(base::Registry& registry);

} // namespace dravo::wiki
