/*
 * Shows, edits and deletes the wiki pages kept in the store. The extension of a page id decides
 * the path: a picture's stored base64 text is decoded and sent as the body, any other page is
 * rendered from a template named after its id. The prepare methods let the base class go first,
 * stop when it returns false, and then fill template_values. Saves go through putPages and
 * deletions through removePage, which also settle the charge to the visitor space.
 */
#include "wiki/wiki_handlers.h"

#include "auth/web_forms.h"
#include "base/config.h"
#include "base/registry.h"
#include "base/text.h"
#include "designs/visitor_space.h"
#include "store/model.h"
#include "wiki/wiki_archive.h"
#include "wiki/wiki_page.h"

namespace dravo::wiki {

namespace {

/// A page id as it stands in a path: percent-encoded, its folders kept.
std::string pathForm(std::string_view pageId)
{
    return base::percentEncode(pageId, "/");
}

} // namespace

// The cleaned string is both the one judged and the one sent, so the check cannot pass one target
// and the header carry another. An empty `cont` takes the fallback, which is cleaned too but not
// checked against the site.
std::string continuation(std::string_view cont, std::string_view siteOrigin,
                         std::string_view fallback)
{
    // A form's "cont" is somebody's input: it leads on only within this site, so that a link
    // to this server cannot send a reader on to a page of another.
    std::string target = headerSafe(cont);
    if (!target.empty() && auth::isOnSite(target, siteOrigin))
        return target;
    return headerSafe(fallback);
}

// A line break would end the header early: "/a\r\nb" becomes "/ab". The characters are dropped,
// not replaced, so the result may be empty.
std::string headerSafe(std::string_view location)
{
    std::string out;
    for (char c : location)
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    return out;
}

void WikiDisplayHandler::get(const web::RouteArgs& args)
{
    // Set before the base class takes over, because prepare() builds the template name and the
    // sidebar id from it.
    pageId_ = args.empty() ? std::string() : args[0];
    // The extension is matched exactly: "de/logo.png" is answered here as image/png, while
    // "de/logo.PNG" counts as a text page and goes on to the template.
    if (std::optional<std::string> type = getMimeType(pageId_)) {
        std::optional<Wiki> picture =
            store::getByKeyName<Wiki>(service<store::Database>(), pageId_);
        if (!picture) {
            response().error(404);
            return;
        }
        // Decoded where the store's text stands, which then is the answer's body.
        std::string bytes = imageBytes(std::move(picture->content).value_or(std::string()));
        picture.reset();
        response().setContentType(*type);
        response().markAsContent();
        response().body() = std::move(bytes);
        return;
    }
    BaseRequestHandler::get(args);
}

bool WikiDisplayHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::JsonObject& values = template_values.members();
    values.set("pageId", pageId_);
    values.set("sidebarId", sidebarId(pageId_));
    // WikiLoader would serve wikiedit.html for a missing page, but without the `cont` and
    // `content` values that WikiEditHandler sets, so the reader is sent there instead.
    if (!store::getByKeyName<Wiki>(service<store::Database>(), pageId_)) {
        response().redirect("/wikiedit?id=" + pathForm(pageId_));
        return false;
    }
    // WikiLoader takes only names that begin with "/wiki/" and reads the rest as the page id,
    // unencoded.
    templateName = "/wiki/" + pageId_;
    return true;
}

bool WikiEditHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    std::string id = request().get("id");
    std::optional<Wiki> page = store::getByKeyName<Wiki>(service<store::Database>(), id);
    base::JsonObject& values = template_values.members();
    values.set("pageId", id);
    // Without a `cont` the way back is the page itself: the id "de/a b.md" gives
    // "/wiki/de/a%20b.md".
    std::string cont = request().get("cont", "/wiki/" + pathForm(id));
    // The form's way back leads within this site only, as the form's redirect does.
    values.set("contLink", auth::isOnSite(cont, siteAddress()) ? cont : std::string());
    // Moved only now, since the check above still reads it.
    values.set("cont", std::move(cont));
    values.set("content", page ? page->content.value_or("") : std::string());
    return true;
}

void WikiEditHandler::post(const web::RouteArgs& args)
{
    begin(args);
    std::string id = request().get("id");
    // Built afresh, not loaded: key_name and id must both be the page id, as later lookups go by
    // the key and the export reads the id.
    std::vector<Wiki> pages(1);
    pages[0].key_name = id;
    pages[0].id = id;
    pages[0].content = request().get("content");
    // putPages checks the size before it opens its database block, so a page refused here leaves
    // the stored one as it was.
    try {
        putPages(service<store::Database>(), pages, services().find<designs::VisitorSpace>(),
                 currentUser().has_value());
    } catch (const PageTooLarge& e) {
        answerPageTooLarge(services(), request(), response(), e);
        return;
    }
    response().redirect(
        continuation(request().get("cont"), siteAddress(), "/wiki/" + pathForm(id)));
}

bool WikiGraphHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    base::JsonObject& values = template_values.members();
    values.set("pageId", request().get("id"));
    const std::string cont = request().get("cont");
    values.set("cont", cont);
    values.set("contLink", auth::isOnSite(cont, siteAddress()) ? cont : std::string());
    return true;
}

void WikiGraphHandler::post(const web::RouteArgs& args)
{
    begin(args);
    std::string id = request().get("id");
    std::string cont = request().get("cont");
    const std::optional<std::string_view> data = request().findBytesView("content");
    if (data && !data->empty()) {
        // The raw bytes are measured before they are encoded, so an oversized upload costs neither
        // the base64 text nor a lookup.
        try {
            checkPictureSize(id, data->size());
        } catch (const PageTooLarge& e) {
            answerPageTooLarge(services(), request(), response(), e);
            return;
        }
        store::Database& db = service<store::Database>();
        std::optional<Wiki> page = store::getByKeyName<Wiki>(db, id);
        if (!page) {
            page.emplace();
            page->key_name = id;
            page->id = id;
        }
        // Stored as base64 in lines, the form that imageBytes decodes when the picture is shown.
        page->content = imageContent(*data);
        std::vector<Wiki> pages{std::move(*page)};
        putPages(db, pages, services().find<designs::VisitorSpace>(), currentUser().has_value());
    }
    // Reached with or without a file. `cont` travels on unjudged as a query value; prepare()
    // checks it when the form is shown again.
    response().redirect("/wikigraph?id=" + auth::formEncode(id) +
                        "&cont=" + auth::formEncode(cont));
}

void WikiDeleteHandler::post(const web::RouteArgs&)
{
    // A missing page is no error: removePage returns without a change and the redirect follows all
    // the same.
    removePage(service<store::Database>(), request().get("id"),
               services().find<designs::VisitorSpace>());
    response().redirect(
        continuation(request().get("cont"), request().origin(),
                     service<base::Config>().text("templates.globals.projectHelp")));
}

void registerHandlers(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("wiki.WikiDisplayHandler",
                                      web::handlerFactory<WikiDisplayHandler>());
    registry.add<web::HandlerFactory>("wiki.WikiEditHandler",
                                      web::handlerFactory<WikiEditHandler>());
    registry.add<web::HandlerFactory>("wiki.WikiGraphHandler",
                                      web::handlerFactory<WikiGraphHandler>());
    registry.add<web::HandlerFactory>("wiki.WikiDeleteHandler",
                                      web::handlerFactory<WikiDeleteHandler>());
    // The export and import handlers live in wiki_archive.cpp; registering them here lets one call
    // cover the whole wiki.
    registerArchiveHandlers(registry);
}

} // namespace dravo::wiki
