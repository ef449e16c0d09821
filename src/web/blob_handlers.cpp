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
/// connection sends it. The stream keeps its place in the store between pieces while the client
/// keeps up, and lets go of it while the client takes its time.
class BlobPieces final : public net::BodySource, public std::enable_shared_from_this<BlobPieces> {
public:
    BlobPieces(std::unique_ptr<store::BlobStream> stream, Executor executor, std::string key)
        : stream_(std::move(stream)), executor_(std::move(executor)), key_(std::move(key))
    {
    }

    std::uint64_t size() const override { return stream_->size(); }

    void next(std::uint64_t offset, std::size_t most, Done done) override
    {
        try {
            executor_([self = shared_from_this(), offset, most, done] {
                self->read(offset, most, done);
            });
        } catch (const std::exception& e) {
            log().warning("The download of blob {} ends short: {}", key_, e.what());
            done(std::nullopt);
        }
    }

    void rest() override { stream_->rest(); }

private:
    void read(std::uint64_t offset, std::size_t most, const Done& done) const
    {
        std::optional<std::string> piece;
        try {
            std::string bytes(std::min<std::uint64_t>(std::min(store::BlobStore::kPieceBytes, most),
                                                      stream_->size() - offset),
                              '\0');
            if (stream_->read(offset, bytes.data(), bytes.size()))
                piece = std::move(bytes);
            else
                log().warning("Blob {} was replaced or removed while it was sent; its download "
                              "ends short",
                              key_);
        } catch (const std::exception& e) {
            log().error("Cannot read blob {} for its download: {}", key_, e.what());
        }
        done(std::move(piece));
    }

    const std::unique_ptr<store::BlobStream> stream_;
    Executor executor_;
    std::string key_;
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
    std::unique_ptr<store::BlobStream> stream;
    if (!request().inProcess() && app().executor())
        stream = blobs.stream(key);
    if (stream && stream->size() > kWholeBytes) {
        response().sendInPieces(
            std::make_shared<BlobPieces>(std::move(stream), app().executor(), key));
    } else {
        stream.reset();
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
