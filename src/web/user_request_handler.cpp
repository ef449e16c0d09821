/*
 * Guards pages by sign-in and by role. A request can meet the sign-in test twice: `checkHead` only
 * asks whether a session exists, while `get` and `post` go through `ensureLogin`, which resolves
 * the user and sets `userId`. Both failures end in `redirectToLogin`; a missing role ends in
 * `refuseRole`, which redirects only visitors who are not signed in.
 */
#include "web/user_request_handler.h"

#include "base/log.h"
#include "base/text.h"
#include "web/identity.h"

namespace dravo::web {

void UserRequestHandler::get(const RouteArgs& args)
{
    if (ensureLogin())
        BaseRequestHandler::get(args);
}

void UserRequestHandler::post(const RouteArgs& args)
{
    if (ensureLogin())
        BaseRequestHandler::post(args);
}

void UserRequestHandler::checkHead(const RouteArgs&)
{
    if (!signInBeforeBody)
        return;
    const Identity* identity = services().find<Identity>();
    // A session is enough at this point, even if `ensureLogin` later finds no user behind it.
    // Without an `Identity` service the request is redirected.
    if (identity && identity->hasSession(request()))
        return;
    base::logger("web").info("{} {} without a session refused before its body", request().method(),
                             request().path());
    redirectToLogin(request().get("msg"));
}

bool UserRequestHandler::ensureLogin()
{
    if (const std::optional<SignedInUser>& user = currentUser()) {
        userId = user->id;
        return true;
    }
    // Clears an id left by an earlier successful call.
    userId.reset();
    redirectToLogin(request().get("msg"));
    return false;
}

void UserRequestHandler::redirectToLogin(const std::string& message)
{
    std::string target = loginUrl;
    // `rfind` with position 0 tests the prefix only, so "/login" gets the site address in front.
    if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0)
        target = siteAddress() + target;
    std::string pathQuery = request().path();
    if (!request().queryString().empty())
        pathQuery += "?" + request().queryString();
    // The "?" is added unconditionally, so `loginUrl` must not bring a query of its own.
    target += "?msg=" + base::percentEncode(message);
    // Encoding the whole address keeps an "&" of the original query inside `continue`.
    target += "&continue=" + base::percentEncode(siteAddress() + pathQuery);
    if (std::optional<std::string> error = request().find("error"))
        target += "&error=" + base::replaceAll(base::percentEncode(*error), "%20", "+");
    response().redirect(target);
}

void UserRequestHandler::refuseRole(const std::string& role)
{
    std::string message = request().get("msg");
    if (!currentUser()) {
        redirectToLogin(message);
        return;
    }
    if (message.empty())
        message = base::replaceAll(_("This page needs the role %(role)s."), "%(role)s", role);
    // A signed-in user is told here, not sent to sign-in or to the start page, where the
    // reason would be lost or read as a failure to sign in.
    templateName = "refused.html";
    template_values["refusal"] = message;
    // Without a rendered page, neither the 403 nor a body is written here.
    if (std::optional<std::string> page = render()) {
        response().setStatus(403);
        writePage(*page);
    }
}

bool LicensedRequestHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const Identity* identity = services().find<Identity>();
    if (userId && identity && identity->hasRole(*userId, licenseRequired))
        return true;
    refuseRole(licenseRequired);
    return false;
}

} // namespace dravo::web
