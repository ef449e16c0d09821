#pragma once

#include "ops/service_manager.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::ops {

/// Who a service is to the service manager, and the configuration it falls back on.
struct ServiceIdentity {
    std::string shortName;
    std::string displayName;
    std::string description;
    std::vector<std::string> dependencies;
    std::string configDefault;
};

/// The server's own service: "QlxDravo".
const ServiceIdentity& serverIdentity();

/// Carries a stop to a server that may not exist yet. A stop requested before `bind` is kept,
/// and `bind` carries it out at once, so a stop that comes while the server is still starting
/// is never lost. Safe from any thread.
class StopLatch {
public:
    void request();
    /// From now on `request` calls `stop`; calls it now when a stop came before.
    void bind(std::function<void()> stop);
    /// The server is gone: later requests are only kept.
    void unbind();
    bool requested() const;

private:
    mutable std::mutex mutex_;
    bool requested_ = false;
    std::function<void()> stop_;
};

/// What a service run runs: `start` runs the server from a configuration path and returns
/// once it has stopped, calling `ready` once it serves; `latch` stops it.
struct ServiceBody {
    std::function<int(const std::string& configPath, const std::function<void()>& ready)> start;
    StopLatch* latch = nullptr;
};

/// Sends one state ("READY=1", "STOPPING=1") to the service manager as a datagram on the
/// socket named by NOTIFY_SOCKET (a path, or "@" for the abstract namespace). ServiceError
/// when the variable is not set or the datagram cannot be sent.
void notifyServiceManager(std::string_view state);

/// Runs a service body: `run` on a second thread, calling `ready` once it serves, while this
/// thread turns the first SIGTERM or SIGINT into one call of `stop`, which must make `run`
/// return. Tells the service manager "READY=1" and "STOPPING=1" when NOTIFY_SOCKET names one
/// (a run in the foreground has none). Returns what `run` returned, or 1 when it threw.
int hostService(const std::function<int(const std::function<void()>& ready)>& run,
                const std::function<void()>& stop);

/// The verb "service": the process systemd starts from the unit. Enters the stored working
/// directory ("directory"), takes the stored configuration ("config", else the identity's
/// default), runs the server on a second thread and turns SIGTERM or SIGINT on this one into
/// a stop. Reports "READY=1" once the server serves and "STOPPING=1" when it begins to stop.
///
/// Returns 0 after an orderly stop, 1 when the server failed; ServiceError at once when
/// NOTIFY_SOCKET is not set, that is when not started by systemd.
int runService(const ServiceIdentity& identity, const ServiceBody& body,
               const ServiceManager& manager);

} // namespace dravo::ops
