#pragma once

#include "web/base_request_handler.h"

namespace dravo::web {

/// The base of answers that pages of any origin may read. GET, POST and OPTIONS write the
/// cross-origin headers and nothing else unless a subclass overrides them.
class CrossDomainHandler : public BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override;
    void post(const RouteArgs& args) override;
    void options(const RouteArgs& args) override;

    /// While `crossDomain` holds: Access-Control-Allow-Origin "*", -Allow-Method "GET, POST",
    /// -Max-Age "864000", -Allow-Headers "Content-Type, Origin, Authorization" and
    /// -Allow-Credentials "true".
    void handleCrossDomain();

    bool crossDomain = true;
};

} // namespace dravo::web
