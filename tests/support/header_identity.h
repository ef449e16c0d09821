#pragma once

#include "web/identity.h"
#include "web/request.h"

#include <map>
#include <optional>
#include <string>

namespace dravo::testing {

/// Signs a request in as the user named by its header "X-User"; as the real role test, a user
/// without an entry in `roles` passes every role.
class HeaderIdentity : public web::Identity {
public:
    std::optional<web::SignedInUser> currentUser(const web::Request& request,
                                                 web::Response&) const override
    {
        std::string id = std::string(request.headers().get("X-User", ""));
        if (id.empty())
            return std::nullopt;
        return web::SignedInUser{id, id, ""};
    }
    bool hasSession(const web::Request& request) const override
    {
        return request.headers().has("X-User") || request.cookie("QLX_TMP_USER");
    }
    bool hasRole(const std::string& userId, const std::string& role) const override
    {
        auto it = roles.find(userId);
        return it == roles.end() || it->second == role;
    }
    std::map<std::string, std::string> roles;
};

} // namespace dravo::testing
