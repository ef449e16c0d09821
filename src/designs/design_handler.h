#pragma once

#include "designs/design_store.h"
#include "web/base_request_handler.h"

#include <string>

namespace dravo::designs {

/// "/design": the label editor. GET shows the design named by `id`, whoever owns it, or a new
/// unsaved one ("design" of the template values; null for an id without a record). POST saves
/// the label description in the body under `id` (query parameters `id`, `parent`, `public`) and
/// answers the id it was stored under, as plain text.
///
/// A save acts for the signed-in user or the visitor's temporary identity. It changes a label
/// design in place only for its owner or a signed-in Admin; a foreign design, and a folder,
/// graphic, font, data file, package or deleted record, stay as they are and the save becomes a
/// new design under a new id at the top level. A description longer than `kMaxDesignBytes`, or
/// of more values than `kMaxDesignValues`, is refused with 413 and says so in words (JSON
/// `{"error": ...}` for a caller that accepts it).
class DesignHandler : public web::BaseRequestHandler {
public:
    DesignHandler();

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;

private:
    /// The refusal of a description too large to store.
    void answerTooLarge(DesignLimit limit);
    /// The acting user of the save.
    std::string userId;
};

} // namespace dravo::designs
