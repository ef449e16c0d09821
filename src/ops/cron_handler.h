#pragma once

#include "base/json.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net

namespace dravo::web {
class Application;
}

namespace dravo::ops {

/// `a` mod `b` with the sign of `b`: -60 mod 600 is 540.
double flooredRemainder(double a, double b);

/// Seconds from `now` (seconds since the epoch) to the next run time, the run times being the
/// multiples of `interval` counted from the epoch, moved by `initialDelay`: from 0 up to, not
/// including, `interval`.
double timeToNextCron(double now, double interval, double initialDelay);

/// One configured URL: an object {"url", "hours"}, or a text, which runs in the local hour 17
/// only. Types are checked when the entry's turn comes, so a bad one fails its run.
struct CronEntry {
    base::Json url;
    base::Json hours;

    /// ValueError for an object without "url" or "hours".
    static CronEntry fromConfig(const base::Json& value);
    /// Whether the entry runs in `hour` (0 to 23); only JSON numbers match. TypeError for an
    /// "hours" that is not a list.
    bool dueIn(int hour) const;
    /// TypeError for a URL that is not text.
    const std::string& path() const;
};

/// The periodic URL runner: calls the entries of `cron.urls` in their order as internal GET
/// requests with the run id, on the request pool, on a period aligned to the epoch, with a
/// pause of `cron.delay` seconds after every entry whether it was due or not. The next run is
/// armed only when a run has ended, so runs never overlap and run times that pass during a run
/// are skipped; a failure ends that run early and the next comes at its normal time.
///
/// Everything but the requests runs on the event loop thread. The runner keeps itself alive
/// through the calls it schedules only while its owner holds it; dropping the owner's pointer
/// ends it at the next step.
class CronHandler : public std::enable_shared_from_this<CronHandler> {
public:
    /// The wall clock in seconds since the epoch; tests move it.
    using Clock = std::function<double()>;

    /// Reads the configuration (ValueError or TypeError for one it cannot use) and arms the
    /// first run.
    static std::shared_ptr<CronHandler> start(const base::Config& config, net::EventLoop& loop,
                                              web::Application& app, Clock clock = {});
    ~CronHandler();

    CronHandler(const base::Config& config, net::EventLoop& loop, web::Application& app,
                Clock clock);

private:
    void arm();
    void begin();
    void step(std::size_t index);
    void pause(std::size_t index);
    void fail(const std::string& what);
    void complete();
    std::vector<CronEntry> entries() const;
    int localHour() const;

    const base::Config& config_;
    net::EventLoop& loop_;
    web::Application& app_;
    Clock clock_;
    std::vector<CronEntry> run_;
    /// The run time the timer was last armed for; never served twice.
    double lastRunTime_ = -1e300;
    std::shared_ptr<net::TimerHandle> timer_;
};

/// Registers the runner as "standalone.cron.CronHandler".
void registerCron(base::Registry& registry);

} // namespace dravo::ops
