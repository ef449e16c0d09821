#pragma once

#include "base/json.h"

#include <optional>
#include <string>

namespace dravo::store {
class MemoryCache;
}

namespace dravo::web {
class Request;
class Response;
} // namespace dravo::web

namespace dravo::auth {

/// What a session knows of the person signed in.
struct SessionData {
    std::string userId;
    std::string email;
    std::string name;
    /// The sign-in partner used (a key of `openIdConnect.connectPartners`).
    std::string partner;
    /// Whether the partner is the one of local accounts: the session then ends with the account.
    bool localAccount = false;
    /// The local account's own id: a new account of the same address is not the old one.
    std::string accountId;
    /// The partner's access token, when it gave one.
    std::string accessToken;

    base::Json toJson() const;
    static SessionData fromJson(const base::Json& value);
};

/// Browser sessions: a random id in the cookie QLX_SESSION (HttpOnly, SameSite=Lax, Secure over
/// HTTPS) and the values in the memory cache for 24 hours.
class Sessions {
public:
    static constexpr const char* kCookie = "QLX_SESSION";

    explicit Sessions(store::MemoryCache& cache) : cache_(cache) {}

    /// Starts a new session, always under a fresh id, and sets its cookie.
    void start(const web::Request& request, web::Response& response, const SessionData& data);
    /// The session of the request's cookie, or nothing.
    std::optional<SessionData> find(const web::Request& request) const;
    /// Ends the request's session and clears its cookie.
    void end(const web::Request& request, web::Response& response);

private:
    store::MemoryCache& cache_;
};

} // namespace dravo::auth
