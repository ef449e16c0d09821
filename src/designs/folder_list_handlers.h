#pragma once

#include "auth/service_request.h"
#include "base/json.h"
#include "web/json_request_handler.h"

#include <string>

namespace dravo::web {
class Services;
}

namespace dravo::designs {

/// One folder of a user: {"dirChannel": the folder's channel, "designs": the change message of
/// each record of `userId` directly in `parent` ("" for the top level) that is not deleted,
/// folders first, each group by name}. A label design saved without a name (`isUntitled`) has
/// "untitled": true beside the name it is stored under, for pages to show in their language.
base::Json folderContents(const web::Services& services, const std::string& userId,
                          const std::string& parent);

/// "/designlistjson2?parent=": one folder of the acting user (signed in, else the temporary
/// identity); a signed-in Admin may name another user in `forUser`.
class DesignListJson2Handler : public web::JsonRequestHandler {
public:
    DesignListJson2Handler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/designlistjson2service?parent=": the same for the user of a bearer token; a token of an
/// Admin may name another user in `forUser`.
class DesignListJson2Service : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

} // namespace dravo::designs
