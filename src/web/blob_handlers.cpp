#include "web/blob_handlers.h"

#include "base/json.h"
#include "base/registry.h"
#include "base/text.h"
#include "store/blob_store.h"

namespace dravo::web {

bool showsSafely(std::string_view contentType)
{
    const std::string type =
        base::toLower(base::trim(contentType.substr(0, contentType.find(';'))));
    return type == "application/pdf" || (type.starts_with("image/") && type != "image/svg+xml" &&
                                         type.find("xml") == std::string::npos);
}

void BlobstoreDownloadHandler::sendBlob(const std::string& key)
{
    auto& blobs = service<store::BlobStore>();
    std::optional<std::string> content = blobs.read(key);
    if (!content)
        throw HttpError(404);
    std::optional<store::BlobInfo> info = blobs.info(key);
    std::string type = info && info->mime_type && !info->mime_type->empty()
                           ? *info->mime_type
                           : std::string("application/octet-stream");
    response().setContentType(type);
    // Content comes from users: the browser must take it for what the store says it is, and
    // anything it could run (HTML, SVG, scripts) runs without this origin's rights.
    response().headers().set("X-Content-Type-Options", "nosniff");
    if (!showsSafely(type))
        response().headers().set("Content-Security-Policy", "sandbox");
    response().body() = std::move(*content);
}

void BlobHandler::get(const RouteArgs& args)
{
    std::string disposition = request().get("disposition", "inline");
    if (disposition.find_first_of("\r\n") != std::string::npos)
        throw HttpError(400, "The disposition must be one line.");
    sendBlob(args.at(0));
    response().headers().set("Content-Disposition", disposition);
    response().headers().set("Cache-Control", "public");
}

std::vector<store::BlobInfo> BlobstoreUploadHandler::uploads(const std::string&)
{
    return {};
}

void registerBlobHandlers(base::Registry& registry)
{
    registry.add("base.BlobHandler", handlerFactory<BlobHandler>());
    registry.add("base.Blob2Handler", handlerFactory<Blob2Handler>());
}

} // namespace dravo::web
