#pragma once

#include "web/user_request_handler.h"

namespace dravo::auth {

class Accounts;

/// The base of the account pages: never cached, and with the caller's role at hand. An
/// administrator is a caller whose role record says "Admin".
class AccountPage : public web::UserRequestHandler {
public:
    AccountPage() { cacheable = false; }

protected:
    Accounts& accounts() const;
    bool callerIsAdministrator() const;
    /// For the forms that change something: a POST from nobody signed in still reaches
    /// `prepare`, with no user, which then refuses in its own way.
    void postWithoutSignIn(const web::RouteArgs& args);
};

/// "/userlist": every local account with its role; administrators only, others are turned
/// away with `refuseRole`.
class UserListRequestHandler : public AccountPage {
public:
    UserListRequestHandler() { templateName = "userlist.html"; }

protected:
    bool prepare() override;
};

/// "/useredit": the form to add an account (`addUser`) or edit one. Administrators edit any
/// account (`email`, `username`, `type`) and see its groups; everybody else gets the own
/// account, whatever the parameters say.
class UserEditRequestHandler : public AccountPage {
public:
    UserEditRequestHandler() { templateName = "useredit.html"; }

protected:
    bool prepare() override;
    /// Fills the form, to add an account when `adding`; false when it is not to be shown.
    bool fillForm(bool adding);
};

/// "/useredit2": saves the form. An administrator sets name, password and role of any account;
/// anybody else may change only the own password. A role that is not one of `kRoles` is refused
/// with 422 and the form again, saying which roles there are; nothing is stored.
class UserEditHandler : public UserEditRequestHandler {
protected:
    /// A change is never made by a link: GET is refused.
    void get(const web::RouteArgs&) override { response().error(405); }
    void post(const web::RouteArgs& args) override { postWithoutSignIn(args); }
    bool prepare() override;
};

/// "/userdelete": asks before an account is deleted.
class UserDeleteRequestHandler : public AccountPage {
public:
    UserDeleteRequestHandler() { templateName = "userdelete.html"; }

protected:
    bool prepare() override;
};

/// "/userdelete2": deletes the account `email` with its role and memberships; anybody but an
/// administrator is turned away with `refuseRole` (403 for a signed-in user).
class UserDeleteHandler : public AccountPage {
protected:
    /// A change is never made by a link: GET is refused.
    void get(const web::RouteArgs&) override { response().error(405); }
    void post(const web::RouteArgs& args) override { postWithoutSignIn(args); }
    bool prepare() override;
};

} // namespace dravo::auth
