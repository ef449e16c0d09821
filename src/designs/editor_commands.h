#pragma once

#include "web/json_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::designs {

/// "/labeleditorcommands": the command kinds the label editor offers, as a JSON list in the
/// order of the command table. Each entry holds "type" (the kind), "name" (its table title),
/// "title" and "icon" (its palette entry), "form" and "wizard" (the normal and the wizard view
/// of its form description). Texts are in the request's language; the answer depends on
/// nothing else, so it is kept in the page cache per language. Needs no sign-in: it tells no
/// more than the editor's own script does.
class LabelEditorCommandsHandler : public web::JsonRequestHandler {
protected:
    base::Json proc() override;
};

/// Registers `LabelEditorCommandsHandler` under "tryhandler.LabelEditorCommandsHandler".
void registerEditorCommandsHandler(base::Registry& registry);

} // namespace dravo::designs
