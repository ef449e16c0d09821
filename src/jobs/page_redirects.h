#pragma once

#include "web/user_request_handler.h"

#include <string>
#include <string_view>

namespace dravo::jobs {

/// "/group?id=" with `groupId` percent-encoded, so that no posted id can add parameters or
/// leave the page.
std::string groupPage(std::string_view groupId);

/// `cont` when it is an address of this server (a path, or an address under `siteOrigin`)
/// without control characters; `fallback` otherwise, and when `cont` is empty.
std::string continueTarget(std::string_view cont, std::string_view siteOrigin,
                           const std::string& fallback);

/// The base of the form posts that change records: a signed-in user's POST runs `prepare`,
/// which acts and redirects; a GET is refused with 405, since a link must change nothing.
class PostOnlyHandler : public web::UserRequestHandler {
protected:
    void get(const web::RouteArgs&) override { response().error(405); }
};

} // namespace dravo::jobs
