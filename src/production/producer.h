#pragma once

#include "base/json.h"
#include "net/deferred.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class ThreadPool;
class TimerHandle;
} // namespace dravo::net
namespace dravo::store {
class MemoryCache;
}

namespace dravo::production {

class MasterLabels;
class MasterPreProduction;

/// The print data of one label; nothing when none could be made.
using PrintData = std::optional<std::string>;
/// Turns one page of a PDF into print data, given the named arguments `pdf`, `page` and the
/// caller's conversion settings.
using PageConverter = std::function<std::string(const base::Json& args)>;

/// What a producer needs of its server. All of it must outlive every producer made with it.
struct ProducerDeps {
    net::EventLoop& loop;
    /// Runs the productions, never on the loop thread.
    net::ThreadPool& workers;
    MasterLabels& masters;
    MasterPreProduction& preProduction;
    /// Where the label last handed out is kept for the camera.
    store::MemoryCache& cache;
    const base::Config& config;
    /// The converter of a new producer; the in-process one when empty.
    std::function<PageConverter()> makeConverter;
    /// The wall clock, for the interval ticks at fixed times of the UTC day.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
};

/// Produces the print data of one production-line device from its master, label after label,
/// for the adapter that talks to the device. Everything but `notify` runs on the loop thread;
/// drawing and rendering run on the workers, one production of a producer after the other, and
/// their results arrive as deferred results on the loop thread. The workers may take the label
/// made ahead before the one handed out: each production draws its own number from its own
/// copy, so the order changes no label.
///
/// The producer keeps the label it made in advance together with its number: it is handed out
/// only for that number, so a failed production never skips a number or prints one twice. A
/// change of the master (a new "$version") drops what was made ahead, and nothing worked out
/// from the old values is written over the new ones.
class Producer : public std::enable_shared_from_this<Producer> {
public:
    using StatusCallback = std::function<void(const base::Json& event)>;
    using ChangeCallback = std::function<void(const base::Json& values)>;

    /// A producer for `master`. With `passive` it passes every change of the master to the
    /// device and, with `intervall` seconds, gives the master a new version at the multiples of
    /// `intervall` since midnight UTC. `producerParms` lie over the master's values for every
    /// production.
    static std::shared_ptr<Producer> create(const ProducerDeps& deps, std::string master,
                                            StatusCallback updateStatus,
                                            ChangeCallback passive = {},
                                            base::Json producerParms = base::Json::object(),
                                            double intervall = 0);
    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    /// Reads the master anew; drops the label made ahead when its version changed. The active
    /// label type ("labelSize"), or nothing. KeyError without a master.
    std::optional<base::Json> getLabelSize();
    /// The print data of the current label number. With `pipeline` the next number is made
    /// ahead. `kw` are settings of the conversion.
    net::Deferred<PrintData> getData(bool pipeline = true, base::Json kw = base::Json::object());
    /// Hands the label to the camera and advances the label number in memory: the items in the
    /// labels completed so far. KeyError without a master.
    std::int64_t getProduced();
    /// Stores the advanced number while the master is still the one read, and reports it.
    void updateMaster();
    /// Ends the timer and the change registration; productions still running end with nothing.
    void terminate();
    /// Tells the device of a change of the master, on the loop thread. Any thread.
    void notify(const base::Json& values);
    /// The interval tick.
    void intervallHandler();

    /// The producer's copy of the master, as the adapters read it.
    std::optional<base::Json> masterRecord() const;
    /// The seconds from `now` to the next multiple of `intervall` since midnight UTC; a whole
    /// `intervall`, never 0, when `now` is one.
    static double firstDelay(double intervall, std::chrono::system_clock::time_point now);

private:
    Producer(const ProducerDeps& deps, std::string master, StatusCallback updateStatus,
             ChangeCallback passive, base::Json producerParms, double intervall);

    net::Deferred<PrintData> doStart(std::int64_t labelNo, const base::Json& kw);
    void startAhead(std::int64_t labelNo, const base::Json& kw);
    PrintData produceData(const base::Json& working, const base::Json& kw);
    std::int64_t currentLabelNo() const;
    void arm(double delay);

    ProducerDeps deps_;
    std::string master_;
    StatusCallback updateStatus_;
    ChangeCallback notifyHandler_;
    base::Json producerParms_;
    double intervall_;

    // Both locks are this producer's own. `productionMutex_` comes first; within it a production
    // takes the pre-production's lock of the master and, once that is released, `mutex_`.
    // Within `mutex_` nothing but the memory cache takes a lock.

    /// Guards the record and the converter, which workers reach too.
    mutable std::mutex mutex_;
    std::optional<base::Json> masterRecord_;
    std::shared_ptr<PageConverter> converter_;
    /// One production at a time.
    std::mutex productionMutex_;

    std::optional<net::Deferred<PrintData>> nextLabel_;
    std::int64_t nextLabelNo_ = 0;
    std::optional<std::string> curVersion_;
    bool versionSeen_ = false;
    base::Json kw_ = base::Json::object();
    std::shared_ptr<net::TimerHandle> callLaterObj_;
    bool terminated_ = false;
};

} // namespace dravo::production
