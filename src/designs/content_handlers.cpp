/*
 * Answers three kinds of read by design id: the label description as JSON, the stored blob as a
 * download, and the content for worker processes. Each handler deals with a refusal or a missing
 * record before it sends anything of the record.
 */
#include "designs/content_handlers.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/design_content.h"
#include "designs/label_migration.h"
#include "records/design.h"
#include "store/model.h"

#include <utility>

namespace dravo::designs {

base::Json DesignJsonHandler::proc()
{
    const std::string id = request().get("id");
    std::optional<records::Design> design =
        store::getByKeyName<records::Design>(service<store::Database>(), id);
    if (!design) {
        // The designer opens a new design this way, and anyone may ask: no error of the server.
        base::logger("design").warning("Design not found {}", id);
        // One JSON string that holds the description as text, not an array: the same form as the
        // answer for a stored label.
        return R"([{"type":"#Label"}])";
    }
    // The description is most of the record: it moves on, from the row to the answer.
    std::optional<std::string> code = updateLabelDescription(
        std::exchange(design->code, std::nullopt), service<base::Config>(), &*design);
    return code ? base::Json(std::move(*code)) : base::Json();
}

void DesignBlobHandler::get(const web::RouteArgs& args)
{
    const std::string& id = args.at(0);
    std::optional<records::Design> design =
        store::getByKeyName<records::Design>(service<store::Database>(), id);
    if (!design || !design->blobKey || design->blobKey->empty())
        throw web::HttpError(404);
    sendBlob(*design->blobKey);
    // The extension is appended as sent, so it must bring its own dot: `filename=label` with
    // `extension=.pdf` gives "label.pdf". Without `filename` the id takes its place.
    const std::string name = request().get("filename", id) + request().get("extension");
    response().headers().set("Content-Disposition",
                             "attachment; filename*=UTF-8''" + base::percentEncode(name, "/"));
    response().headers().set("cache-control", "public");
}

void CacheGetHandler::get(const web::RouteArgs&)
{
    response().setContentType("application/json");
    // Checked before the content is looked up, so a caller without the run id does not learn
    // whether the design exists.
    if (!base::isRunId(request().get("runId"), service<base::Config>().runId())) {
        response().setStatus(403);
        return;
    }
    DesignRead read = DesignContent(services()).getDesignBlobInternal(request().get("id"));
    if (!read.content) {
        response().setStatus(404);
        return;
    }
    response().body() = std::move(*read.content);
}

} // namespace dravo::designs
