#pragma once

#include "web/base_request_handler.h"

#include <optional>
#include <string>

namespace dravo::web {

/// The base of the pages of a signed-in user. GET and POST alike first run `ensureLogin`; a
/// visitor who is not signed in is sent to the sign-in page and no hook of the page runs, so
/// nothing a page stores or sends happens before sign-in. A subclass that overrides `get` or
/// `post` replaces that flow and calls `ensureLogin` itself when it needs a user.
class UserRequestHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override;

    /// Sets `userId` from the signed-in user and answers true. Without one it sets `userId` to
    /// nothing, answers with a redirect to `loginUrl` (carrying `msg`, the page to `continue`
    /// to, and `error` when the request has one) and answers false.
    bool ensureLogin();
    /// The redirect of `ensureLogin`, with `message` as `msg`.
    void redirectToLogin(const std::string& message);
    /// Turns away a caller without `role`, the one way every page reserved to a role does it:
    /// a visitor who is not signed in goes to sign-in exactly as with `ensureLogin`; a signed-in
    /// user gets 403 with the page "refused.html", which says in the page's language which role
    /// the page needs (or the request's `msg`). Call it after `prepare` of the base.
    void refuseRole(const std::string& role);

    /// With `signInBeforeBody`, a request that brings a body but no session at all is sent to
    /// sign-in before the body is read, as `ensureLogin` would send it after.
    void checkHead(const RouteArgs& args) override;

    /// Set by the pages that keep the base `get` and `post`, which need a signed-in user for
    /// every request.
    bool signInBeforeBody = false;
    /// The sign-in page; made absolute with the site address unless it is absolute already.
    std::string loginUrl = "/login";
    /// The caller's user id, set by `ensureLogin`.
    std::optional<std::string> userId;
};

/// A page for signed-in users who hold the role `licenseRequired`. Its `prepare` turns
/// everybody else away with `refuseRole`.
class LicensedRequestHandler : public UserRequestHandler {
protected:
    bool prepare() override;

    std::string licenseRequired = "Admin";
};

} // namespace dravo::web
