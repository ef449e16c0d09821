#pragma once

#include "web/blob_handlers.h"
#include "web/json_request_handler.h"
#include "web/request_handler.h"

namespace dravo::designs {

/// "/designjson?id=": the label description of a record as one JSON string (migrated, not
/// stored back); null for a record without `code`, and the description of a new, empty label
/// for an id without a record. Serves any record to whoever knows its id: templates and shared
/// sub-labels are read so.
class DesignJsonHandler : public web::JsonRequestHandler {
public:
    DesignJsonHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/designBlob/ID": the blob of a record as a download, named by `filename` (default the id)
/// and `extension`. 404 for an id without a record or a record without stored content; the
/// download headers come only with the content.
class DesignBlobHandler : public web::BlobstoreDownloadHandler {
protected:
    bool takesBody(std::string_view) const override { return false; }
    void get(const web::RouteArgs& args) override;
};

/// "/cacheGet?id=&runId=": design content for this server's label worker processes, which
/// send the server's run id; anybody else is refused with 403. 200 with the content (also when
/// it is empty), else 404; always "application/json".
class CacheGetHandler : public web::RequestHandler {
protected:
    bool takesBody(std::string_view) const override { return false; }
    void get(const web::RouteArgs& args) override;
};

} // namespace dravo::designs
