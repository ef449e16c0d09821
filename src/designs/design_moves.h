#pragma once

#include "auth/service_request.h"
#include "base/stop_signal.h"
#include "web/user_request_handler.h"

#include <chrono>

namespace dravo::designs {

/// "/copyToMe" (`id`): the holder of an access token takes a copy of another owner's design.
/// The copy is a new record of the caller's at the top level, named "Copy of " and the name,
/// private, with `numViews` 1; a resource whose content is a blob gets a blob of its own with
/// the same content type, and keeps its extension. Answers the copy's id, or `id` itself when
/// it names no record or a record of the caller's own (then nothing is stored).
class CopyToMeHandler : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

/// POST "/movedesign" (`id`, `parent`, `sibling`): puts a record into the folder `parent`, into
/// the folder of `sibling` when that names a record, or at the top level. The acting user (the
/// signed-in user, else the temporary identity) must own the record and the target folder,
/// unless a signed-in Admin acts: else 403. A move that would put a folder into itself or below
/// itself is 400. Nothing is stored in either case; an id or parent that names no record
/// changes nothing. The pages of both folders are told.
class MoveDesignHandler : public web::BaseRequestHandler {
public:
    MoveDesignHandler() { cacheable = false; }

protected:
    void post(const web::RouteArgs& args) override;
};

/// "/relay" (`design`, `data`): waits until the design exists and its label refers to the data
/// id, then shows "relay.html" with `designId` and `dataId`. A design that never appeared or
/// never parsed within the tries gives "missing.html"; one that parses but never refers to the
/// data gives "relay.html" after the last try. Holds its request thread while it waits; a stop
/// of the server ends the wait at once, and the page answers with what the tries so far found.
class RelayHandler : public web::UserRequestHandler {
public:
    RelayHandler();

protected:
    bool prepare() override;

    /// Look-ups of the design, and the wait between two.
    int tries = 15;
    std::chrono::milliseconds wait{1000};

private:
    /// Keeps the server's stop until this page has answered.
    base::StopSignal::Hold answering_;
};

} // namespace dravo::designs
