#pragma once

#include "auth/user_pages.h"

namespace dravo::designs {

/// "/assignUser" (`id`): an administrator gives one design store record to another user. GET
/// shows "assignUser.html" with `id` and `users` (the users whose role is "Admin", then those
/// whose role is "User", by id); POST (`id`, `user`) makes the chosen user the owner and puts
/// the record at that user's top level, then redirects to "/designlist". A `user` that is not
/// offered changes nothing and gets the page again with 422 and the reason. Everybody but an
/// administrator is turned away with `refuseRole` and changes nothing.
/// A folder moves alone, and no change message is sent.
class AssignUserHandler : public auth::AccountPage {
public:
    AssignUserHandler() { templateName = "assignUser.html"; }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

} // namespace dravo::designs
