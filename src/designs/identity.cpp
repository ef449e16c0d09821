/*
 * Decides under which id a request acts: the signed-in user's, or a temporary one carried in a
 * cookie. A temporary id is looked for on the response first, then on the request, and made only
 * when neither has one. After a sign-in, `changeIdentity` moves the designs and jobs of the
 * temporary id to the user and then replaces the cookie. The rights checks build on the same ids,
 * and a temporary one never passes as an Admin.
 */
#include "designs/identity.h"

#include "base/crypto.h"
#include "base/log.h"
#include "designs/design_store.h"
#include "records/design.h"
#include "store/database.h"
#include "store/model.h"
#include "store/query.h"
#include "web/request.h"
#include "web/response.h"
#include "web/services.h"

namespace dravo::designs {

namespace {

// Upper-case digits are refused, so one id has one spelling and can be compared as plain text.
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Checks the form only: groups of 8, 4, 4, 4 and 12 digits, with dashes at 8, 13, 18 and 23, which
// makes 36 characters.
bool isUuidText(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isLowerHex(s[i]))
            return false;
    }
    return true;
}

/// The value of the temporary identity's cookie that this response sets last, if any.
std::optional<std::string> cookieSetOn(const web::Response& response)
{
    // Each match overwrites the one before, so the last cookie line wins.
    std::optional<std::string> found;
    const std::string prefix = std::string(kTmpUserCookie) + "=";
    for (std::string_view line : response.headers().all("Set-Cookie"))
        if (line.starts_with(prefix)) {
            std::string_view value = line.substr(prefix.size());
            // Cuts the attributes off: "Tabc;path=/" gives "Tabc". Without a semicolon `find`
            // gives npos, and the whole rest is taken.
            found = std::string(value.substr(0, value.find(';')));
        }
    return found;
}

} // namespace

bool isTmpIdentity(std::string_view id)
{
    // 37 is the "T" and the 36 characters of the UUID. The length is tested first, so an empty id
    // is never indexed.
    return id.size() == 37 && id[0] == 'T' && isUuidText(id.substr(1));
}

std::optional<std::string> getTmpIdentity(const web::Request& request)
{
    // A cookie that cannot be read counts as none: the failure is logged and the request goes on.
    try {
        std::optional<std::string> value = request.cookie(kTmpUserCookie);
        if (value && isTmpIdentity(*value))
            return value;
    } catch (...) {
        base::logger("design").exception("getTmpIdentity");
    }
    return std::nullopt;
}

// Max-Age is 86400 seconds, one day from the response that sets it. `getForcedIdentity` does not
// renew it for a request that already carries a valid id.
void setTmpIdentity(web::Response& response, std::string_view id)
{
    // Written as the text it has always been, so that tools that read it keep working. No page
    // script reads it, and no page of another site may send it along with a change.
    response.headers().add("Set-Cookie", std::string(kTmpUserCookie) + "=" + std::string(id) +
                                             ";path=/;Max-Age=86400;HttpOnly;SameSite=Lax");
}

std::string getForcedIdentity(const web::Request& request, web::Response& response)
{
    // The response goes first because the request never shows an id made while it is being
    // answered. Without this, a second call in the same request would make a second identity.
    if (std::optional<std::string> made = cookieSetOn(response); made && isTmpIdentity(*made))
        return *made;
    if (std::optional<std::string> held = getTmpIdentity(request))
        return *held;
    std::string id = "T" + base::uuid4();
    setTmpIdentity(response, id);
    return id;
}

std::string forceIdentity(const std::optional<web::SignedInUser>& user, const web::Request& request,
                          web::Response& response)
{
    if (user && !user->id.empty())
        return user->id;
    return getForcedIdentity(request, response);
}

bool isSignedInAdmin(const web::Services& services, const std::optional<web::SignedInUser>& user)
{
    if (!user || user->id.empty() || isTmpIdentity(user->id))
        return false;
    const web::Identity* identity = services.find<web::Identity>();
    return identity && identity->hasRole(user->id, "Admin");
}

bool mayChange(const web::Services& services, const std::optional<web::SignedInUser>& user,
               const std::string& actingId, const records::Design& design)
{
    // A record without an owner matches no acting id, so only an Admin may change it.
    return (design.owner && *design.owner == actingId) || isSignedInAdmin(services, user);
}

void changeIdentity(const web::Services& services, const std::optional<web::SignedInUser>& user,
                    const web::Request& request, web::Response& response)
{
    if (!user || user->id.empty())
        return;
    const std::optional<std::string> tmp = getTmpIdentity(request);
    if (!tmp)
        return;
    auto& db = services.get<store::Database>();
    // Through the design store, so that what they hold leaves the visitors' sum.
    const DesignStore designs(services);
    // Deleted records are left out and keep the temporary owner.
    for (records::Design design : store::Query<records::Design>(db)
                                      .filter("owner =", *tmp)
                                      .filter("status !=", records::design_status::Deleted)) {
        design.owner = user->id;
        // A public design keeps its count but has at least 1: none or 0 becomes 1, and 7 stays 7.
        // Any other design starts again at 0.
        if (design.isPublic.value_or(false)) {
            if (design.numViews.value_or(0) <= 0)
                design.numViews = 1;
        } else {
            design.numViews = 0;
        }
        designs.put(design);
    }
    if (JobOwnerChange* jobs = services.find<JobOwnerChange>())
        jobs->changeJobOwner(*tmp, user->id);
    // Comes last on purpose: when a put above throws, the cookie is not replaced, so a later
    // request still carries the temporary id and can move the designs that remain.
    setTmpIdentity(response, "");
}

} // namespace dravo::designs
