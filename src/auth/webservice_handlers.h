#pragma once

#include "auth/service_request.h"
#include "web/json_request_handler.h"
#include "web/user_request_handler.h"

#include <optional>
#include <string>

namespace dravo::auth {

/// "/authorize": the authorisation step of the OAuth2 code flow for client applications. A
/// signed-in user is asked once (a POST with the form's one-time token approves or denies);
/// clients of `preApprovedClients` are not asked. An unknown client or a return address other
/// than the registered one gets 400 and no redirect.
class AuthorizeAppHandler : public web::UserRequestHandler {
public:
    AuthorizeAppHandler();

protected:
    bool prepare() override;

private:
    struct Client {
        std::string name;
        std::string description;
        /// Scopes the client may ask for; empty for any.
        std::vector<std::string> scopes;
        bool registration = false;
    };
    std::optional<Client> findClient(const std::string& id, const std::string& redirectUri);
    void issueCode(const base::Json& request);
    void redirectBack(const std::string& redirectUri, const std::string& query);
};

/// "/auth": the token endpoint (RFC 6749): the grants "authorization_code" and
/// "refresh_token" for a client that proves its secret, in the form or by HTTP Basic.
class TokenRequestHandler : public web::RequestHandler {
protected:
    void post(const web::RouteArgs& args) override;

private:
    void answer(int status, const base::Json& body);
    void refuse(int status, const std::string& error);
};

/// "/createApplication": registers a client application for the token's user; needs the
/// scope "register". Answers `client_id` and `client_secret`.
class CreateApplicationServiceHandler : public ServiceRequest {
public:
    CreateApplicationServiceHandler() { requiredScopes = {"register"}; }

protected:
    base::Json process() override;
};

/// "/describeSystem": the addresses and registration client that a base station needs to
/// register here, each made absolute for the caller.
class DescribeSystemHandler : public web::JsonRequestHandler {
public:
    DescribeSystemHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

} // namespace dravo::auth
