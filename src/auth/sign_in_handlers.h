#pragma once

#include "base/json.h"
#include "web/base_request_handler.h"

#include <optional>
#include <string>

namespace dravo::auth {

class SignIn;

/// "/login" and "/profile": the sign-in page. It shows `msg`, who is signed in and one link
/// per sign-in partner; with one partner, no session and no message it goes straight on.
class LoginHandler : public web::BaseRequestHandler {
public:
    LoginHandler();

protected:
    bool prepare() override;
};

/// "/connect": starts a sign-in with the partner `partner`. The partner and the page to
/// `continue` to are kept for 615 s under a random state, which also goes into a cookie, and
/// the browser is sent to the partner's `auth` address.
class OpenIDConnectLoginHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override { get(args); }
};

/// "/connectBack": the partner's answer. The state must be the one of this browser's cookie;
/// state and code count once. A code of this server's own provider is read from the memory
/// cache and must belong to the partner's client; any other is exchanged at the partner's
/// `token` address and its ID token checked. Success starts a session and goes on to the
/// kept page; failure shows the sign-in page with a message.
class OpenIDConnectBackHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;

private:
    struct Identity {
        std::string email;
        std::string name;
        std::string accessToken;
    };
    void fail(const std::string& message);
    std::optional<Identity> fromOwnCode(const base::Json& partner, const base::Json& record);
    std::optional<Identity> fromTokenEndpoint(const base::Json& partner, const std::string& code);
    void signIn(const std::string& partnerId, const base::Json& partner, const Identity& who,
                const std::string& continueTo);
};

/// "/logout" and "/connectOut": ends the session, forgets the remembered sign-on (in this
/// browser and in every copy of its cookie) and goes to the start page.
class LogoutHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override { get(args); }

private:
    void forgetRememberedSignons(SignIn& signIn);
};

} // namespace dravo::auth
