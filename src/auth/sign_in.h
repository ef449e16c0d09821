#pragma once

#include "auth/accounts.h"
#include "auth/sessions.h"
#include "web/identity.h"

namespace dravo::store {
class MemoryCache;
}

namespace dravo::auth {

/// Who is signed in, for the pages: the session of the request, as long as the account behind
/// it exists. A local account that has been deleted (by the pages or by the `user` verb in
/// another process) ends its sessions at their next use.
class SignIn : public web::Identity {
public:
    SignIn(Accounts& accounts, store::MemoryCache& cache) : accounts_(accounts), sessions_(cache) {}

    std::optional<web::SignedInUser> currentUser(const web::Request& request,
                                                 web::Response& response) const override;
    bool hasSession(const web::Request& request) const override;
    bool hasRole(const std::string& userId, const std::string& role) const override;

    /// The session of the request whose account still exists.
    std::optional<SessionData> session(const web::Request& request) const;

    Accounts& accounts() const { return accounts_; }
    const Sessions& sessions() const { return sessions_; }
    Sessions& sessions() { return sessions_; }

private:
    Accounts& accounts_;
    Sessions sessions_;
};

} // namespace dravo::auth
