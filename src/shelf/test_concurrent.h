#pragma once

#include "web/request_handler.h"

namespace dravo::shelf {

/// "/testConcurrent": fetches the addresses of the setting `esl.testConcurrentUrls` at the
/// same time, each on a thread of the request's own, and answers one plain line a fetch in the
/// order they finished: the address that gave the final answer, after redirects. An answer
/// of any status counts; a fetch without answer fails the request.
class TestConcurrentHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

} // namespace dravo::shelf
