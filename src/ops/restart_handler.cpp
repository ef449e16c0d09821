#include "ops/restart_handler.h"

#include "base/child_process.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/registry.h"

#include <mutex>
#include <optional>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("restart");
}

constexpr auto kCommandTimeout = std::chrono::minutes(2);

/// The process-wide count, set from the configuration at its first use.
std::mutex countMutex;
std::optional<long long> count;

/// Counts one accepted request; true when the machine is to restart now.
bool countDown(const base::Config& config)
{
    std::lock_guard lock(countMutex);
    if (!count)
        count = config.integer("restart.count");
    return --*count <= 0;
}

} // namespace

std::optional<long long> restartCountLeft()
{
    std::lock_guard lock(countMutex);
    return count;
}

void RestartHandler::get(const web::RouteArgs&)
{
    const base::Config& config = service<base::Config>();
    if (!base::isRunId(request().get("runId"), config.runId()))
        return;
    if (!countDown(config))
        return;
    log().info("Restarting system");
    base::ChildResult result = base::runChild({"shutdown", "-r"}, kCommandTimeout);
    if (!result.succeeded())
        log().error("The restart command failed ({})",
                    result.timedOut ? std::string("timed out")
                                    : "exit status " + std::to_string(result.exitCode));
}

void registerRestart(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("standalone.restart.RestartHandler",
                                      web::handlerFactory<RestartHandler>());
}

} // namespace dravo::ops
