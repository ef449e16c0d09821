/*
 * Opens the server's page in a desktop browser and lets a local request stop the server again. The
 * start object stores a stop function in a variable shared by the whole process, then launches the
 * browser on a detached thread. The exit handler checks where the request came from, makes sure a
 * stop is set and schedules it.
 */
#include "ops/browser_start.h"

#include "base/child_process.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/event_loop.h"

#include <arpa/inet.h>
#include <mutex>
#include <thread>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("browser");
}

constexpr auto kLauncherTimeout = std::chrono::minutes(1);
constexpr auto kAnswerTime = std::chrono::milliseconds(250);

// Guards browserStop, which is set at start and read from request handlers.
std::mutex stopMutex;
std::function<void()> browserStop;

bool isLoopback(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Runs on a detached thread, where an escaping exception would end the whole process, so failures
// are only logged.
void openPage(const std::string& page)
{
    try {
        base::ChildResult result = base::runChild({"xdg-open", page}, kLauncherTimeout);
        if (!result.succeeded())
            log().warning("xdg-open could not open {} ({})", page,
                          result.timedOut ? std::string("timed out")
                                          : "exit status " + std::to_string(result.exitCode));
    } catch (const std::exception& e) {
        log().warning("Cannot open {} in a browser: {}", page, e.what());
    }
}

} // namespace

bool fromOwnMachine(const web::Request& request)
{
    if (request.inProcess())
        return true;
    const std::string& peer = request.remoteAddress();
    // A browser here may use the machine's network address, and then both ends are equal. An empty
    // peer is ruled out first, as it would match an empty local address.
    return isLoopback(peer) || (!peer.empty() && peer == request.localAddress());
}

void setBrowserStop(std::function<void()> stop)
{
    std::lock_guard lock(stopMutex);
    browserStop = std::move(stop);
}

namespace {

// Returns a copy, so the stop runs after the lock is released and may itself call setBrowserStop
// without a deadlock.
std::function<void()> currentStop()
{
    std::function<void()> stop;
    {
        std::lock_guard lock(stopMutex);
        stop = browserStop;
    }
    if (!stop)
        throw base::Error("the integrated browser was not started, so /exit has nothing to stop");
    return stop;
}

} // namespace

void callBrowserStop()
{
    currentStop()();
}

StartBrowser::StartBrowser(std::string url, std::function<void()> stop) : url_(std::move(url))
{
    setBrowserStop(std::move(stop));
    // The thread gets its own copy of the address, because it may outlive this object.
    std::thread([page = url_ + "/singleuser.html"] { openPage(page); }).detach();
}

void callBrowserStopSoon(const web::Services& services)
{
    std::function<void()> stop = currentStop();
    // The stop closes every connection, so it waits a moment for this answer to go out.
    if (net::EventLoop* loop = services.find<net::EventLoop>())
        loop->callLater(kAnswerTime, std::move(stop));
    else
        stop();
}

void ExitHandler::get(const web::RouteArgs&)
{
    if (!fromOwnMachine(request())) {
        log().warning("/exit refused for {}", request().remoteAddress());
        throw web::HttpError(403, "Only this machine may stop the server");
    }
    (void)currentStop(); // 500 before anything is logged when nothing can be stopped
    log().info("Stopping on request of {}", request().remoteAddress());
    callBrowserStopSoon(services());
}

void registerBrowserStart(base::Registry& registry)
{
    using Factory =
        std::function<std::shared_ptr<void>(const std::string& url, std::function<void()> stop)>;
    registry.add<Factory>("standalone.browser.StartBrowser", [](const std::string& url,
                                                                std::function<void()> stop) {
        return std::static_pointer_cast<void>(std::make_shared<StartBrowser>(url, std::move(stop)));
    });
    registry.add<web::HandlerFactory>("standalone.browser.ExitHandler",
                                      web::handlerFactory<ExitHandler>());
}

} // namespace dravo::ops
