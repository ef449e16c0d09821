#include "web/blob_handlers.h"

#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "store/blob_store.h"
#include "web/application.h"

namespace dravo::web {

namespace {

/// Content larger than this is sent a piece at a time; smaller content is read whole.
constexpr std::uint64_t kWholeBytes = 4 << 20;

base::Logger& log()
{
    return base::logger("blobstore");
}

/// The content of one blob, read a piece at a time on the request threads while the
/// connection sends it. Each piece is a short read of its own: a slow client holds no read
/// of the store open.
class BlobPieces final : public net::BodySource, public std::enable_shared_from_this<BlobPieces> {
public:
    BlobPieces(store::BlobStore& blobs, Executor executor, std::string key,
               store::BlobStore::Place place)
        : blobs_(blobs), executor_(std::move(executor)), key_(std::move(key)), place_(place)
    {
    }

    std::uint64_t size() const override { return place_.size; }

    void next(std::uint64_t offset, Done done) override
    {
        try {
            executor_([self = shared_from_this(), offset, done] { self->read(offset, done); });
        } catch (const std::exception& e) {
            log().warning("The download of blob {} ends short: {}", key_, e.what());
            done(std::nullopt);
        }
    }

private:
    void read(std::uint64_t offset, const Done& done) const
    {
        std::optional<std::string> piece;
        try {
            piece = blobs_.readPiece(key_, place_, offset, store::BlobStore::kPieceBytes);
            if (!piece)
                log().warning("Blob {} was replaced or removed while it was sent; its download "
                              "ends short",
                              key_);
        } catch (const std::exception& e) {
            log().error("Cannot read blob {} for its download: {}", key_, e.what());
        }
        done(std::move(piece));
    }

    store::BlobStore& blobs_;
    Executor executor_;
    std::string key_;
    store::BlobStore::Place place_;
};

} // namespace

void BlobstoreDownloadHandler::sendBlob(const std::string& key)
{
    auto& blobs = service<store::BlobStore>();
    // Anyone may ask for a key that holds nothing: refused before the store logs it as lost.
    if (!blobs.hasContent(key))
        throw HttpError(404);
    std::optional<store::BlobInfo> info = blobs.info(key);
    std::string type = info && info->mime_type && !info->mime_type->empty()
                           ? *info->mime_type
                           : std::string("application/octet-stream");
    // A large blob goes out a piece at a time, so that its download costs a few pieces of
    // memory; an answer made in the process is taken whole by its caller.
    std::optional<store::BlobStore::Place> place;
    if (!request().inProcess() && app().executor())
        place = blobs.place(key);
    if (place && place->size > kWholeBytes) {
        response().sendInPieces(std::make_shared<BlobPieces>(blobs, app().executor(), key, *place));
    } else {
        std::optional<std::string> content = blobs.read(key);
        if (!content)
            throw HttpError(404);
        response().body() = std::move(*content);
    }
    response().setContentType(type);
    response().markAsContent();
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
