#pragma once

#include "web/request_handler.h"

#include <optional>

namespace dravo::base {
class Registry;
}

namespace dravo::ops {

/// "/restart": counts the requests that carry this process's run id down from
/// `restart.count`, and once the count reaches zero logs "Restarting system" and runs
/// `shutdown -r` (found on PATH, no shell), waiting for it. Every accepted request after that
/// runs it again. Any other request changes nothing, and every answer is the same empty 200.
/// A command that cannot run or fails is logged as an error with its status.
class RestartHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// The count left, for tests; nothing until the first accepted request.
std::optional<long long> restartCountLeft();

/// Registers "standalone.restart.RestartHandler".
void registerRestart(base::Registry& registry);

} // namespace dravo::ops
