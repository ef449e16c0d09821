#include "web/blob_handlers.h"

#include "base/json.h"
#include "base/registry.h"
#include "base/text.h"
#include "store/blob_store.h"

namespace dravo::web {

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
    response().headers().set("X-Content-Type-Options", "nosniff");
    if (!isInertContentType(type))
        response().headers().set("Content-Security-Policy", "sandbox");
    response().body() = std::move(*content);
}

bool isInertContentType(std::string_view contentType)
{
    std::string type = base::toLower(base::trim(contentType.substr(0, contentType.find(';'))));
    if (type == "application/pdf")
        return true;
    static constexpr std::string_view raster[] = {
        "image/png",  "image/jpeg",     "image/pjpeg",  "image/gif",
        "image/bmp",  "image/x-ms-bmp", "image/x-icon", "image/vnd.microsoft.icon",
        "image/tiff", "image/webp"};
    for (std::string_view t : raster)
        if (type == t)
            return true;
    return false;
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

void UploadSlotHandler::post(const RouteArgs& args)
{
    auto& blobs = service<store::BlobStore>();
    const std::string& key = args.at(0);
    // A slot takes one upload: a blob that has content, or a description that no slot made,
    // is never replaced from outside.
    std::optional<store::BlobInfo> slot = blobs.info(key);
    if (!slot || !slot->success_path || slot->success_path->empty() || blobs.hasContent(key))
        throw HttpError(404, "No upload is expected here.");
    const UploadedFile* file = request().file("data");
    if (!file)
        file = request().file("file");
    if (!file && !request().files().empty())
        file = &request().files().front();
    if (!file)
        throw HttpError(400, "The upload holds no file.");

    blobs.write(key, file->data);
    slot = blobs.info(key);
    slot->filename = file->fileName;
    slot->mime_type = file->contentType.empty() ? "application/octet-stream" : file->contentType;
    slot->size = static_cast<std::int64_t>(file->data.size());
    blobs.putInfo(*slot);
    blobKey_ = key;

    base::Json answer = base::Json::object();
    answer["key"] = key;
    answer["size"] = static_cast<std::int64_t>(file->data.size());
    response().setContentType("application/json");
    response().write(base::toJson(answer));
}

std::vector<store::BlobInfo> UploadSlotHandler::uploads(const std::string&)
{
    if (blobKey_.empty())
        return {};
    std::optional<store::BlobInfo> info = service<store::BlobStore>().info(blobKey_);
    return info ? std::vector<store::BlobInfo>{*info} : std::vector<store::BlobInfo>{};
}

void registerBlobHandlers(base::Registry& registry)
{
    registry.add("base.BlobHandler", handlerFactory<BlobHandler>());
    registry.add("base.Blob2Handler", handlerFactory<Blob2Handler>());
    registry.add("design.eeUploadHandler", handlerFactory<UploadSlotHandler>());
}

} // namespace dravo::web
