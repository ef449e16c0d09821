#pragma once

#include "web/cross_domain_handler.h"

#include <optional>

namespace dravo::web {

/// The base of JSON services for callers of any origin; it asks for no signed-in user.
///
/// GET writes the cross-origin headers, runs `prepare` (whatever it answers), then answers the
/// JSON text of `proc()` as "application/json". With a `callback` parameter the text is
/// wrapped as "NAME(...)" and sent as "text/javascript"; a callback that is not a dotted
/// identifier is refused with 400, so no caller can make the answer run script of its choice.
/// While `cacheable` holds (and no development server, no session), answers are kept in the
/// page cache under the language and the request URL; a kept null counts as a miss.
class JsonRequestHandler : public CrossDomainHandler {
protected:
    void get(const RouteArgs& args) override;
    bool answersJson() const override { return true; }

    /// The value to answer; the base gives an empty object.
    virtual base::Json proc() { return base::Json::object(); }

    /// Answers `status` with `words` as {"error": ...}, in the request's language where the
    /// catalogue has them, in place of what `proc` returns.
    void refuse(int status, std::string_view words);

    /// Indentation of the JSON text; nothing for one line.
    std::optional<int> indent;
    bool sort_keys = false;

private:
    bool refused_ = false;
};

} // namespace dravo::web
