#pragma once

#include "auth/tokens.h"
#include "web/cross_domain_handler.h"

#include <optional>
#include <string>
#include <vector>

namespace dravo::auth {

/// The base of web services called with a bearer token. GET and POST alike write the
/// cross-origin headers, run `prepare`, check the token (`verify`) and answer what `process`
/// gives: as JSON when `output` is "json" or the service has no template (wrapped as
/// "NAME(...)" with a `callback`), else rendered into `templateName` as "rsp".
class ServiceRequest : public web::CrossDomainHandler {
public:
    ServiceRequest() { cacheable = false; }

protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override { get(args); }

    /// Before a body is read: a request that names no token in its query or header, nor a run
    /// id in its query, and whose body is no form that could carry one, is refused with 403.
    void checkHead(const web::RouteArgs& args) override;

    /// Checks the request's token: `oauth_token` of the query or form, else the header
    /// "Authorization: Bearer TOKEN" (or "OAuth TOKEN"). A missing or malformed header is
    /// answered 403, an unknown or dead token 401, a token without every scope of
    /// `requiredScopes` 403. On success `grant` and `session` hold the token's grant.
    virtual bool verify();
    /// The answer of the service; the base gives null.
    virtual base::Json process() { return nullptr; }

    std::vector<std::string> requiredScopes;
    /// The grant of the verified token.
    std::optional<TokenGrant> grant;
    /// The same as JSON: `clientId`, `user`, `printerId`, `scope`.
    base::Json session;
};

} // namespace dravo::auth
