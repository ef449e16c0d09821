#pragma once

#include "web/request_handler.h"

#include <functional>
#include <memory>
#include <string>

namespace dravo::base {
class Registry;
}

namespace dravo::ops {

/// Whether `request` comes from this machine: made in process, or from a loopback address or
/// the very address the connection reached this server on.
bool fromOwnMachine(const web::Request& request);

/// The stop of the server that the exit page calls; the latest `StartBrowser` sets it.
void setBrowserStop(std::function<void()> stop);
/// Calls it; base::Error when none is set (the integrated browser was never started).
void callBrowserStop();
/// The same from a request handler: the stop comes a moment later on `loop`, when there is
/// one, so that the request's own answer still goes out. base::Error when none is set.
void callBrowserStopSoon(const web::Services& services);

/// Opens the single-user page, `url` + "/singleuser.html", in the desktop's default browser
/// through `xdg-open` (one argument, no shell) on a thread of its own, and returns at once. A
/// launcher that fails or hangs never touches the server: it is logged, and a hanging one is
/// ended after a minute. The thread reaps the launcher and is never waited for.
class StartBrowser {
public:
    StartBrowser(std::string url, std::function<void()> stop);

    const std::string& url() const { return url_; }

private:
    std::string url_;
};

/// "/exit": stops the server, on a GET or a POST alike. Only for the person at the machine:
/// a request from anywhere else is answered 403 and stops nothing.
class ExitHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override { get(args); }
};

/// Registers "standalone.browser.StartBrowser" (what the start sequence calls when
/// `integratedBrowser.startBrowser` is true) and "standalone.browser.ExitHandler".
void registerBrowserStart(base::Registry& registry);

} // namespace dravo::ops
