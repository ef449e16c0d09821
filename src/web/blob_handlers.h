#pragma once

#include "web/request_handler.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Registry;
}

namespace dravo::store {
struct BlobInfo;
}

namespace dravo::web {

/// Whether a browser shows content of this type without running anything of it: PDF and raster
/// images. Everything else a user stored is served sandboxed.
bool showsSafely(std::string_view contentType);

/// The base of handlers that answer with a stored blob.
class BlobstoreDownloadHandler : public RequestHandler {
protected:
    /// Answers with the blob's bytes and its content type, with "X-Content-Type-Options:
    /// nosniff" and, unless `showsSafely` holds for the type, "Content-Security-Policy:
    /// sandbox". HttpError 404 when no content is stored under `key`.
    void sendBlob(const std::string& key);
};

/// "/blob/KEY": the blob's content, with the parameter `disposition` (default "inline") as its
/// Content-Disposition and public caching. An unknown key is 404; a disposition holding a line
/// break is 400.
class BlobHandler : public BlobstoreDownloadHandler {
protected:
    void get(const RouteArgs& args) override;
};

/// "/blob/KEY/NAME": the same blob; the name is there for the browser's file name only.
class Blob2Handler : public BlobHandler {};

/// The base of the targets of upload slots. `uploads` gives the descriptions of the blobs this
/// request stored; a plain handler stores none.
class BlobstoreUploadHandler : public RequestHandler {
protected:
    virtual std::vector<store::BlobInfo> uploads(const std::string& fieldName = "");
};

/// Registers "base.BlobHandler" and "base.Blob2Handler".
void registerBlobHandlers(base::Registry& registry);

} // namespace dravo::web
