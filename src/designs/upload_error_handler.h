#pragma once

#include "web/base_request_handler.h"

namespace dravo::designs {

/// "/uploadError?error=": the answer of a refused upload inside the upload frame. It calls
/// `UploadError` of the parent page with the message translated into the page's language.
class UploadErrorHandler : public web::BaseRequestHandler {
public:
    UploadErrorHandler() { cacheable = false; }

protected:
    bool prepare() override;
};

} // namespace dravo::designs
