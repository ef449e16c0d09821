#include "auth/sign_in.h"

namespace dravo::auth {

std::optional<SessionData> SignIn::session(const web::Request& request) const
{
    std::optional<SessionData> data = sessions_.find(request);
    if (data && data->localAccount) {
        std::optional<LocalUser> account = accounts_.findById(data->accountId);
        if (!account || account->email != data->email)
            return std::nullopt;
    }
    return data;
}

std::optional<web::SignedInUser> SignIn::currentUser(const web::Request& request,
                                                     web::Response&) const
{
    std::optional<SessionData> data = session(request);
    if (!data || data->userId.empty())
        return std::nullopt;
    web::SignedInUser user;
    user.id = data->userId;
    user.nickname = data->name.empty() ? data->email : data->name;
    user.email = data->email;
    if (std::optional<License> role = accounts_.roleRecord(data->userId))
        user.role = role->edition.value_or("");
    return user;
}

bool SignIn::hasSession(const web::Request& request) const
{
    return sessions_.find(request).has_value();
}

bool SignIn::hasRole(const std::string& userId, const std::string& role) const
{
    return accounts_.verifyLicense(userId, role);
}

} // namespace dravo::auth
