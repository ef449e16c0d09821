/*
 * Drives a run as a chain of short callbacks on the event loop: arm() sets a timer, begin() enters
 * step(0), and step() hands one request to the pool or goes straight to pause(), whose timer calls
 * step() with the next index. Past the last entry, or through fail(), the chain reaches
 * complete(), which reads the entries afresh and arms again. After start() only complete()
 * replaces run_, so an index stays valid for a whole run.
 */
#include "ops/cron_handler.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/event_loop.h"
#include "web/application.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("cron");
}

double wallClock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Rounded up to the timer's resolution, so that the timer never fires before the run time.
std::chrono::steady_clock::duration timerDelay(double seconds)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e6)));
}

/// A numeric setting of `cron`: TypeError when missing or not a number.
double number(const base::Config& config, const char* key)
{
    const base::Json* value = config.find(std::string("cron.") + key);
    if (!value || !value->isNumber())
        throw base::TypeError(base::format("cron.{} must be a number", key));
    return value->asReal();
}

} // namespace

double flooredRemainder(double a, double b)
{
    // fmod keeps the sign of `a`: for -650 and 600 it gives -50, which adding `b` turns into 550.
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    // fmod of a tiny negative value can round up to b itself.
    return r == b ? 0 : r;
}

double timeToNextCron(double now, double interval, double initialDelay)
{
    // With now 1000, interval 600 and initialDelay 60 this is 1000 - 400 + 600 + 60 = 1260, so the
    // answer is 260. At 1210 it is 1860, 650 away, and the second remainder brings that down to
    // 50.
    const double nextCron = now - flooredRemainder(now, interval) + interval + initialDelay;
    return flooredRemainder(nextCron - now, interval);
}

CronEntry CronEntry::fromConfig(const base::Json& value)
{
    // Whatever is not an object is taken as the URL itself; path() rejects one that is not text
    // only once the entry is due.
    if (!value.isObject())
        return CronEntry{value, base::Json(base::JsonArray{base::Json(17)})};
    const base::Json* url = value.find("url");
    const base::Json* hours = value.find("hours");
    if (!url || !hours)
        throw base::ValueError("an entry of cron.urls needs \"url\" and \"hours\"");
    return CronEntry{*url, *hours};
}

bool CronEntry::dueIn(int hour) const
{
    if (!hours.isArray())
        throw base::TypeError("the \"hours\" of a cron entry must be a list");
    // 17 and 17.0 match hour 17; 17.5 and the text "17" are passed over without an error, and an
    // empty list is never due.
    for (const base::Json& h : hours.items())
        if (h.isNumber() && h.asReal() == hour)
            return true;
    return false;
}

const std::string& CronEntry::path() const
{
    if (!url.isText())
        throw base::TypeError("the \"url\" of a cron entry must be text");
    return url.text();
}

std::shared_ptr<CronHandler> CronHandler::start(const base::Config& config, net::EventLoop& loop,
                                                web::Application& app, Clock clock)
{
    auto handler = std::make_shared<CronHandler>(config, loop, app, std::move(clock));
    // arm() needs weak_from_this(), which is empty until a shared_ptr owns the object, so these
    // steps cannot move into the constructor.
    handler->run_ = handler->entries();
    handler->arm();
    return handler;
}

CronHandler::CronHandler(const base::Config& config, net::EventLoop& loop, web::Application& app,
                         Clock clock)
    : config_(config), loop_(loop), app_(app), clock_(clock ? std::move(clock) : wallClock)
{
    if (number(config_, "interval") <= 0)
        throw base::ValueError("cron.interval must be greater than 0");
    (void)number(config_, "initialDelay");
}

CronHandler::~CronHandler()
{
    // Stops only the timer. A request already on the pool runs to its end, and its answer then
    // finds the weak pointer expired.
    if (timer_)
        timer_->cancel();
}

std::vector<CronEntry> CronHandler::entries() const
{
    const base::Json& urls = config_.at("cron.urls");
    if (!urls.isObject())
        throw base::TypeError("cron.urls must be an object");
    std::vector<CronEntry> out;
    for (const auto& [name, value] : urls.members())
        out.push_back(CronEntry::fromConfig(value));
    return out;
}

void CronHandler::arm()
{
    const double interval = number(config_, "interval");
    const double now = clock_();
    double delay = timeToNextCron(now, interval, number(config_, "initialDelay"));
    // A timer that fired a moment early would find its own run time again: take the next one.
    if (now + delay < lastRunTime_ + interval / 2)
        delay += interval;
    // With interval 600 and a last run time of 1260, a clock still at 1259.9 gives a delay of 0.1,
    // raised to 600.1, so 1860 is kept here. The initial -1e300 lets the first arming pass
    // unchanged.
    lastRunTime_ = now + delay;
    log().debug("Next cron in {} sec", static_cast<long long>(delay));
    // A shared pointer in the callback would keep the runner alive after its owner dropped it.
    std::weak_ptr<CronHandler> self = weak_from_this();
    timer_ = loop_.callLater(timerDelay(delay), [self] {
        if (auto handler = self.lock())
            handler->begin();
    });
}

void CronHandler::begin()
{
    log().info("Starting cron handler");
    step(0);
}

int CronHandler::localHour() const
{
    const auto now = static_cast<std::time_t>(std::floor(clock_()));
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

void CronHandler::step(std::size_t index)
{
    if (index == run_.size()) {
        complete();
        return;
    }
    try {
        const CronEntry& entry = run_[index];
        // The hour is read anew for each entry, so a run that crosses a full hour judges its later
        // entries by the new one.
        if (!entry.dueIn(localHour())) {
            pause(index);
            return;
        }
        const std::string url = entry.path() + "?runId=" + config_.runId();
        const web::Executor& executor = app_.executor();
        if (!executor)
            throw base::Error("the request pool is not running");
        // The pool's task gets copies and the two long-lived objects, never `this`: the runner may
        // be gone by the time the request ends.
        std::weak_ptr<CronHandler> self = weak_from_this();
        web::Application& app = app_;
        net::EventLoop& loop = loop_;
        executor([self, &app, &loop, url, index] {
            std::optional<std::string> failure;
            try {
                // Any status counts as done: the page itself logs what went wrong.
                (void)app.getResponse("GET", url);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Back to the loop thread before the runner is touched, since run_ and timer_ have no
            // lock.
            loop.post([self, failure, index] {
                if (auto handler = self.lock()) {
                    if (failure)
                        handler->fail(*failure);
                    else
                        handler->pause(index);
                }
            });
        });
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void CronHandler::pause(std::size_t index)
{
    double delay;
    try {
        delay = number(config_, "delay");
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    std::weak_ptr<CronHandler> self = weak_from_this();
    // A negative pause counts as 0. The last entry is followed by a pause too, after which step()
    // sees the end index and completes the run.
    timer_ = loop_.callLater(timerDelay(std::max(0.0, delay)), [self, index] {
        if (auto handler = self.lock())
            handler->step(index + 1);
    });
}

void CronHandler::fail(const std::string& what)
{
    log().error("Cron Failure {}", what);
    complete();
}

void CronHandler::complete()
{
    log().info("Cron completed");
    try {
        // These entries serve the next run, so a change to cron.urls made while the timer waits
        // takes effect one run later.
        run_ = entries();
        arm();
    } catch (const std::exception& e) {
        log().exception("Cron Failure {}", e.what());
    }
}

void registerCron(base::Registry& registry)
{
    using Factory = std::function<std::shared_ptr<void>(net::EventLoop&, web::Application&)>;
    registry.add<Factory>(
        "standalone.cron.CronHandler", [](net::EventLoop& loop, web::Application& app) {
            return std::static_pointer_cast<void>(
                CronHandler::start(app.services().get<base::Config>(), loop, app));
        });
}

} // namespace dravo::ops
