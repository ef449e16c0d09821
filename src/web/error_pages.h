#pragma once

#include "net/http_message.h"

#include <optional>

namespace dravo::web {

class Application;
class Request;

/// The pages of the statuses that the application answers itself: 404 for a path that no
/// route takes and 500 for a handler that failed. Provided through `Services`; without it
/// those answers are plain text.
class ErrorPages {
public:
    virtual ~ErrorPages() = default;
    /// The whole answer for `status`, or nothing to keep the plain one.
    virtual std::optional<net::HttpResponse> page(Application& app, Request& request,
                                                  int status) = 0;
};

/// The error pages of the layout ("404.html", "500.html", else "error.html") in the request's
/// language, with the request's values escaped like every page's.
class LayoutErrorPages : public ErrorPages {
public:
    std::optional<net::HttpResponse> page(Application& app, Request& request, int status) override;
};

} // namespace dravo::web
