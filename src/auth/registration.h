#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::auth {

/// Enters the sign-in, sign-on and account handlers under the dotted names of the route
/// tables ("login.LoginHandler", "signon.SignonRequestHandler", ...).
void registerHandlers(base::Registry& registry);

} // namespace dravo::auth
