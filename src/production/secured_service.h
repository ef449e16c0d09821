#pragma once

#include "auth/service_request.h"

#include <string>

namespace dravo::production {

/// The base of the line services that the configuration may guard with a bearer token
/// (`security.secureVision`, `security.secureProvisioning`): while the key named by
/// `guardKey` is set, a request needs a valid token, and a token issued to a visitor's
/// temporary identity (as the operator form hands out) is refused with 403, so that no
/// visitor reaches line equipment. With the key off, no token is asked for.
class SecuredService : public auth::ServiceRequest {
protected:
    /// The service token check of `auth::ServiceRequest`, then the refusal of temporary
    /// identities; true without a check while the guard is off.
    bool verify() override;
    /// The token check before the body, while the guard is on.
    void checkHead(const web::RouteArgs& args) override;

    /// The configuration flag that switches the guard on.
    std::string guardKey = "security.secureVision";
};

/// Whether the token grant acts for a visitor's temporary identity.
bool isTemporaryGrant(const auth::TokenGrant& grant);

} // namespace dravo::production
