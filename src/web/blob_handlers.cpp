#include "web/blob_handlers.h"

#include "base/registry.h"
#include "base/text.h"
#include "store/blob_store.h"

namespace dravo::web {

void BlobstoreDownloadHandler::sendBlob(const std::string& key)
{
    auto& blobs = service<store::BlobStore>();
    // Anyone may ask for a key that holds nothing: refused before the store logs it as lost.
    if (!blobs.hasContent(key))
        throw HttpError(404);
    std::optional<std::string> content = blobs.read(key);
    if (!content)
        throw HttpError(404);
    std::optional<store::BlobInfo> info = blobs.info(key);
    std::string type = info && info->mime_type && !info->mime_type->empty()
                           ? *info->mime_type
                           : std::string("application/octet-stream");
    response().setContentType(type);
    response().markAsContent();
    response().body() = std::move(*content);
}

void BlobHandler::get(const RouteArgs& args)
{
    std::string disposition = request().get("disposition", "inline");
    if (disposition.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw HttpError(400, "The disposition must be one line.");
    sendBlob(args.at(0));
    response().headers().set("Content-Disposition", disposition);
    response().headers().set("Cache-Control", "public");
}

void HandedUploads::handOver(std::string fieldName, std::vector<store::BlobInfo> stored)
{
    for (store::BlobInfo& info : stored)
        handedOver_.emplace_back(fieldName, std::move(info));
}

std::vector<store::BlobInfo> HandedUploads::handedOver(const std::string& fieldName) const
{
    std::vector<store::BlobInfo> found;
    for (const auto& [field, info] : handedOver_)
        if (fieldName.empty() || field == fieldName)
            found.push_back(info);
    return found;
}

std::vector<store::BlobInfo> BlobstoreUploadHandler::uploads(const std::string& fieldName)
{
    return handedOver(fieldName);
}

void registerBlobHandlers(base::Registry& registry)
{
    registry.add("base.BlobHandler", handlerFactory<BlobHandler>());
    registry.add("base.Blob2Handler", handlerFactory<Blob2Handler>());
}

} // namespace dravo::web
