#include "web/error_pages.h"

#include "base/log.h"
#include "web/application.h"
#include "web/base_request_handler.h"

namespace dravo::web {

namespace {

/// Answers every method with the page of one status.
class ErrorPageHandler : public BaseRequestHandler {
public:
    explicit ErrorPageHandler(int status) : status_(status) {}

protected:
    void get(const RouteArgs& args) override { show(args); }
    void post(const RouteArgs& args) override { show(args); }
    void put(const RouteArgs& args) override { show(args); }
    void del(const RouteArgs& args) override { show(args); }
    void options(const RouteArgs& args) override { show(args); }

private:
    void show(const RouteArgs& args)
    {
        begin(args);
        errorPage(status_);
    }

    int status_;
};

} // namespace

std::optional<net::HttpResponse> LayoutErrorPages::page(Application& app, Request& request,
                                                        int status)
{
    ErrorPageHandler handler(status);
    Response response;
    handler.dispatch(app, request, response, {});
    if (response.status() != status)
        return std::nullopt;
    return response.take();
}

} // namespace dravo::web
