#include "production/secured_service.h"

#include "auth/web_forms.h"
#include "base/config.h"
#include "designs/identity.h"

namespace dravo::production {

bool isTemporaryGrant(const auth::TokenGrant& grant)
{
    return designs::isTmpIdentity(grant.user);
}

void SecuredService::checkHead(const web::RouteArgs& args)
{
    if (service<base::Config>().flag(guardKey))
        auth::ServiceRequest::checkHead(args);
}

bool SecuredService::verify()
{
    if (!service<base::Config>().flag(guardKey))
        return true;
    if (!auth::ServiceRequest::verify())
        return false;
    if (grant && isTemporaryGrant(*grant)) {
        auth::emptyAnswer(response(), 403);
        return false;
    }
    return true;
}

} // namespace dravo::production
