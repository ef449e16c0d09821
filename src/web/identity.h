#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {

/// The cookie that keeps a visitor's temporary identity. It names no session, but what it
/// names owns designs, jobs and spreadsheets, so it counts as an identity of the browser.
inline constexpr std::string_view kVisitorCookie = "QLX_TMP_USER";

class Request;
class Response;

/// A signed-in user as pages see one.
struct SignedInUser {
    /// The user id that records name their owner by.
    std::string id;
    /// The name shown in the navigation.
    std::string nickname;
    /// The role the user's role record names ("Admin", "Operator", ...), or empty without one.
    /// The navigation shows a page's link only to the role that may open it.
    std::string role;
    /// The mail address the user signed in with, or empty when it is not known.
    std::string email;
};

/// Who is behind a request, and what they may do. The sign-in room provides it through
/// `Services`; without one, nobody is signed in and no role is held, so every page that needs
/// a user sends the browser to the sign-in page.
class Identity {
public:
    virtual ~Identity() = default;

    /// The user signed in by the request's session, or nothing. May refresh the session and
    /// set its cookie on `response`.
    virtual std::optional<SignedInUser> currentUser(const Request& request,
                                                    Response& response) const = 0;
    /// Whether the request carries a session or a temporary identity: such pages show a
    /// nickname and are never taken from or put into a cache.
    virtual bool hasSession(const Request& request) const = 0;
    /// The role test: whether `userId` holds `role` ("Admin").
    virtual bool hasRole(const std::string& userId, const std::string& role) const = 0;
};

} // namespace dravo::web
