#pragma once

#include "web/user_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::production {

/// "/pull" ("pull.html"): the test page of label pulls for signed-in users. It shows the
/// request's `id` and the fixed sample "<test/>" as `data`, rendered anew at every request.
class PullHandler : public web::UserRequestHandler {
public:
    PullHandler();

protected:
    bool prepare() override;
};

/// Registers "pull.PullHandler".
void registerPullHandler(base::Registry& registry);

} // namespace dravo::production
