#pragma once

#include "web/user_request_handler.h"

namespace dravo::designs {

/// "/editLayout": opens the design editor on the label design `id`, and first makes it from
/// the template design `template` when no record stands under `id` (or a record of the user's
/// own that is no label design, which the new design replaces). The new design takes the
/// template's label description with the label's `description` and `name` from the request,
/// and every data field whose `xPath` names a request parameter filled with it. An empty `id`
/// gets a new one. Answers with a redirect to "/jqedit.html#" and the JSON text of
/// {"designId", "continueUrl"} (default "**close**"). A template whose content is no label
/// description fails the request and stores nothing.
class EditLayoutHandler : public web::UserRequestHandler {
public:
    EditLayoutHandler()
    {
        cacheable = false;
        signInBeforeBody = true;
    }

protected:
    void doGet() override;
};

} // namespace dravo::designs
