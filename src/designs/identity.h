#pragma once

#include "web/identity.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {
class Request;
class Response;
class Services;
} // namespace dravo::web

namespace dravo::records {
struct Design;
}

namespace dravo::designs {

/// The cookie that keeps a visitor's temporary identity for a day.
inline constexpr std::string_view kTmpUserCookie = web::kVisitorCookie;

/// Whether `id` has the form of a temporary identity: "T" followed by the 36-character text of a
/// UUID in lower-case hexadecimal.
bool isTmpIdentity(std::string_view id);

/// The visitor's temporary identity from the cookie "QLX_TMP_USER", or nothing when the cookie
/// is missing or holds anything but a temporary identity: a cookie is never taken as the id of
/// a real user. Never throws.
std::optional<std::string> getTmpIdentity(const web::Request& request);

/// Sets the cookie of the temporary identity `id` on the response for 86400 seconds, HttpOnly
/// and SameSite=Lax; an empty `id` gives the cookie the empty value, which ends it.
void setTmpIdentity(web::Response& response, std::string_view id);

/// The temporary identity of the request: the one the response has already set (so a request
/// makes at most one), else the cookie's, else a new one ("T" and a random UUID) set on the
/// response.
std::string getForcedIdentity(const web::Request& request, web::Response& response);

/// The owner id the request acts for: the signed-in user's id, else the temporary identity of
/// `getForcedIdentity`.
std::string forceIdentity(const std::optional<web::SignedInUser>& user, const web::Request& request,
                          web::Response& response);

/// Whether `user` is signed in and passes the role test for "Admin". Every Admin decision of the
/// design store asks this: the role test alone answers true for an id without a role record,
/// so also for a temporary identity, which must never count as an Admin.
bool isSignedInAdmin(const web::Services& services, const std::optional<web::SignedInUser>& user);

/// Whether the request that acts for `actingId` (its `forceIdentity`) may change or delete
/// `design`: it owns it, or `user` is a signed-in Admin.
bool mayChange(const web::Services& services, const std::optional<web::SignedInUser>& user,
               const std::string& actingId, const records::Design& design);

/// Where the job queue takes over the jobs of a temporary identity. The job room provides it
/// through `web::Services`; without one, only designs change hands.
class JobOwnerChange {
public:
    virtual ~JobOwnerChange() = default;
    /// Gives every job of `from` whose status is not "Deleted" to `to`, storing each through
    /// the job store so that its update message goes out.
    virtual void changeJobOwner(const std::string& from, const std::string& to) = 0;
};

/// Hands the designs and jobs of the request's temporary identity to the signed-in user, then
/// ends the cookie. Designs of status "Deleted" stay behind; a public design gets `numViews` 1
/// when it has none, a private one 0. Does nothing without a signed-in user or without a
/// temporary identity.
void changeIdentity(const web::Services& services, const std::optional<web::SignedInUser>& user,
                    const web::Request& request, web::Response& response);

} // namespace dravo::designs
