#pragma once

#include "web/user_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::web {

/// "/formdata": the description of the sample field command form as JSON, untranslated, for
/// signed-in users; everybody else is sent to sign in.
class FormHandler : public UserRequestHandler {
public:
    FormHandler() { signInBeforeBody = true; }

protected:
    void get(const RouteArgs& args) override;
};

/// Registers `FormHandler` under "form.FormHandler".
void registerFormHandlers(base::Registry& registry);

} // namespace dravo::web
