#pragma once

#include "auth/records.h"
#include "base/json.h"
#include "web/base_request_handler.h"

#include <optional>
#include <string>

namespace dravo::auth {

class Accounts;

/// The memory-cache version of the sign-on provider's records: the saved authorisation
/// requests and the codes. Both live in the namespace `kSignonSpace` for 615 seconds.
inline constexpr const char* kSignonVersion = "1";
inline constexpr const char* kSignonSpace = "signon";
/// The cookie that remembers a sign-on for 100 days: the account id, ".", and a digest of the
/// id and the account's sign-on generation (`signonCookieValue`). Signing out, a new password,
/// a new role and deleting the account revoke it, in every browser that holds a copy.
inline constexpr const char* kSignonCookie = "QLX_SIGNON";
/// The header value that clears the remembered sign-on.
inline constexpr const char* kSignonCleared = "QLX_SIGNON=;path=/;";

/// The value of QLX_SIGNON for `account`: its id, ".", and the hexadecimal HMAC-MD5 under
/// `openIdConnectProvider.credentialKey` of the id, followed by ":" and the sign-on generation
/// once that has been advanced. An account that was never revoked signs its id alone.
std::string signonCookieValue(const base::Config& config, const LocalUser& account);

/// The account whose current remembered sign-on `request` carries: none without the cookie,
/// for a digest that is not the account's current one, or for an account that is gone. Throws
/// ValueError for a value without ".".
std::optional<LocalUser> rememberedAccount(const base::Config& config, const Accounts& accounts,
                                           const web::Request& request);

/// Whether `client` is configured in `openIdConnectProvider.clients` and `redirectUri` is one
/// of its return addresses: the same scheme, host, port and path as a registered address. The
/// server's own clients (those of a sign-in partner whose `auth` is a path on this server) have
/// one return address only, this server's "/connectBack" on the address `request` came to.
/// Logs "Illegal clientId" for an unknown client.
bool acceptsClient(const base::Config& config, const web::Request& request,
                   const std::string& client, const std::string& redirectUri);

/// "/signon": the sign-on page of local accounts, the authorisation step of the local
/// sign-on provider. It checks the client and its return address (an unknown one gets an
/// empty answer), completes at once for a browser with a valid remembered sign-on, and
/// otherwise saves the request and shows "signon.html", which posts to "/signon2".
class SignonRequestHandler : public web::BaseRequestHandler {
public:
    SignonRequestHandler();

protected:
    bool prepare() override;
    /// Issues a code for `account` to the client of `session` ({clientId, state,
    /// redirectUrl}), remembers the sign-on in QLX_SIGNON and redirects back to the client.
    void loginSuccess(const base::Json& session, const LocalUser& account);

private:
    /// True when the cookie named a live account and the sign-on was completed.
    bool rememberedSignon(const base::Json& session);
};

/// "/signon2": checks e-mail and password (or, for an account without password and with
/// `useWindowsLogon`, the system logon) and completes the saved authorisation request of
/// `sessionId`. Every refusal of the credentials sends the browser to the sign-in page with one
/// message that does not tell an unknown account from a wrong password; right credentials with
/// a `sessionId` whose saved request has expired, or was never made, are told to sign in again.
/// A POST with `sessionId` is checked the same way, so that no password needs to travel in a URL.
class Signon2RequestHandler : public SignonRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;

private:
    void checkCredentials();
    /// Back to the sign-in page with `message` in the request's language.
    void refuse(std::string_view message = "The e-mail address or the password is not right.");
};

/// "/singleUserSignon": completes at once as the single user "User", for a client that is a
/// configured sign-in partner whose `auth` names this route; other clients get an empty answer.
class SingleUserSignonHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// The token endpoint of the local provider, for a sign-in client in another process: a POST
/// with `code`, `client_id` and `client_secret` gets {access_token, id_token}; any refusal an
/// empty 406. No shipped route leads to it.
class UserInfoRequestHandler : public web::RequestHandler {
protected:
    void post(const web::RouteArgs& args) override;
};

} // namespace dravo::auth
