#pragma once

#include "store/blob_store.h"
#include "web/request_handler.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Registry;
}

namespace dravo::web {

/// The base of handlers that answer with a stored blob.
class BlobstoreDownloadHandler : public RequestHandler {
protected:
    /// Answers with the blob's bytes and its content type. HttpError 404 when no content is
    /// stored under `key`. The type is the one the uploader sent, so the answer is marked as
    /// content (`Response::markAsContent`): a stored page can never run script on this site's
    /// origin.
    void sendBlob(const std::string& key);
};

/// "/blob/KEY": the blob's content, with the parameter `disposition` (default "inline") as its
/// Content-Disposition and public caching. An unknown key is 404, unlogged; a disposition holding a
/// line break is 400.
class BlobHandler : public BlobstoreDownloadHandler {
protected:
    void get(const RouteArgs& args) override;
};

/// "/blob/KEY/NAME": the same blob; the name is there for the browser's file name only.
class Blob2Handler : public BlobHandler {};

/// The blobs that the upload receiver stored for a request before it handed the request on to
/// the handler of the slot's success path.
class HandedUploads {
public:
    virtual ~HandedUploads() = default;
    /// The blobs stored for the form field `fieldName`.
    void handOver(std::string fieldName, std::vector<store::BlobInfo> stored);

protected:
    /// The blobs handed over for `fieldName`, or all of them for "".
    std::vector<store::BlobInfo> handedOver(const std::string& fieldName) const;

private:
    std::vector<std::pair<std::string, store::BlobInfo>> handedOver_;
};

/// The base of the targets of upload slots. `uploads` gives the descriptions of the blobs this
/// request stored; a plain handler stores none, so it has only those handed over.
class BlobstoreUploadHandler : public RequestHandler, public HandedUploads {
protected:
    virtual std::vector<store::BlobInfo> uploads(const std::string& fieldName = "");
};

/// Registers "base.BlobHandler" and "base.Blob2Handler"; the design store registers the upload
/// receiver "design.eeUploadHandler".
void registerBlobHandlers(base::Registry& registry);

} // namespace dravo::web
