#pragma once

#include "auth/accounts.h"
#include "auth/sign_in.h"
#include "jobs/groups.h"

namespace dravo::base {
class Config;
}

namespace dravo::store {
class Database;
class MemoryCache;
} // namespace dravo::store

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The sign-in of one server: the accounts and role records with the user groups they show
/// and clean up, and the identity of requests through the session cookie, which pages see as
/// `web::Identity`.
class AuthServices {
public:
    AuthServices(const base::Config& config, store::Database& db, store::MemoryCache& cache);

    /// Enters `Accounts`, `SignIn` and `web::Identity` in `services`.
    void provideTo(web::Services& services);

private:
    jobs::GroupRecords groups_; // before the accounts, which use it
    auth::Accounts accounts_;
    auth::SignIn signIn_;
};

} // namespace dravo::app
