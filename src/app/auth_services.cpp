/*
 * Each member is built from the one before it, and the single sign-in object is entered twice, as
 * itself and as `web::Identity`.
 */
#include "app/auth_services.h"

#include "web/services.h"

namespace dravo::app {

AuthServices::AuthServices(const base::Config& config, store::Database& db,
                           store::MemoryCache& cache)
    : groups_(db), accounts_(config, db, &groups_), signIn_(accounts_, cache)
{
}

void AuthServices::provideTo(web::Services& services)
{
    services.provide(accounts_);
    services.provide(signIn_);
    services.provide<web::Identity>(signIn_);
}

} // namespace dravo::app
