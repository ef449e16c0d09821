#pragma once

#include "auth/service_request.h"

namespace dravo::shelf {

/// "/tag/TAG" and "/tag/TAG/anything": the tag service of virtual tags, a bearer-token service
/// that answers like a base station. GET gives the tag status of the token user's first record
/// with that tag id; POST keeps the multipart file "bitmap" as the tag's picture first. Any
/// valid token passes, whatever its scope. An unknown tag is 404, a POST without "bitmap" 400
/// (checked after the token and before the look-up), a failed write 500.
class TagHandler : public auth::ServiceRequest {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;

private:
    bool admit(const web::RouteArgs& args);
    void answer(const struct VirtualTag& tag);
};

} // namespace dravo::shelf
