#pragma once

#include "devices/controllable_factory.h"
#include "devices/logopak/logopak_channels.h"
#include "production/producer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::net {
class ThreadPool;
}
namespace dravo::push {
class PubSub;
class PushServer;
} // namespace dravo::push

namespace dravo::devices::logopak {

class RequestProtocol;

/// What the producers of a device need of the server; the device hands in its own worker pool.
/// Called on the loop thread for every request connection.
using ProducerDepsSource = std::function<production::ProducerDeps(net::ThreadPool& workers)>;

/// The waits of the dialogue. The defaults are the ones the systems expect; tests shorten them.
struct LogopakTimings {
    /// How long the reset connection is held before this side closes it.
    std::chrono::steady_clock::duration resetHold = std::chrono::seconds(1);
    /// From the reset connection being made to opening the leap and data channels.
    std::chrono::steady_clock::duration leapDelay = std::chrono::seconds(2);
    /// The bound of a whole connection sequence.
    std::chrono::steady_clock::duration startTimeout = std::chrono::seconds(15);
    /// The bound of one label, from its request to its answer.
    std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(15);
};

/// One Logopak print-and-apply system, reached over four channels that this side opens in
/// order: reset (held for a second, then closed), then leap and data together, then request.
/// The request channel turns every label request of the system into one label made by the
/// master's producer; see RequestProtocol.
///
/// A sequence that fails (a channel refused, an address missing, nothing complete within the
/// start time-out) logs "%s: Failure %s" where it can, aborts every channel and tries again
/// `reconnectDelay` seconds later. So does the loss of the leap or data channel; the loss of the
/// request channel alone only shows as "Disconnected". Every sequence carries a generation
/// number, so results of one that was ended meanwhile do nothing.
///
/// Made with `std::make_shared`, then `begin`, which starts the first sequence (and throws for a
/// missing or malformed `reset` address). Everything but the life-cycle calls of the base runs
/// on the loop thread.
class PrinterFactory : public ControllableFactory {
public:
    PrinterFactory(DeviceSetup setup, ProducerDepsSource producerDeps, LogopakTimings timings = {});
    ~PrinterFactory() override;

    /// Ties the channels to the device, then `restart`.
    void begin() override;

    /// Starts a sequence at once and tears nothing down; only `begin` calls it.
    void restart();
    /// The failure path: clean-up now, the next sequence after `reconnectDelay`, none when the
    /// device is stopped.
    void reset() { connectionLost(); }
    /// Logs the failure of a sequence, then cleans up and schedules the next one.
    void errorHandler(const std::string& failure);

    /// The name in log lines: "None" for a device built without one, as the tool builds them.
    const std::string& logName() const { return logName_; }
    /// The push servers that get the request channel's status events, in order.
    std::vector<std::shared_ptr<push::PushServer>> wampServers() const;
    const base::Config& config() const { return config_; }
    net::EventLoop& loop() const { return loop_; }
    const LogopakTimings& timings() const { return timings_; }
    /// What a new producer is made with; the pool lives as long as its longest user.
    production::ProducerDeps producerDeps() const { return producerDeps_(*workers_); }
    std::shared_ptr<net::ThreadPool> workers() const { return workers_; }
    /// Keeps a request channel whose link went while its frame waits for the data ACK, so that
    /// its producer can still store the label's number. The clean-up of the line ends it.
    void holdUnacknowledged(std::shared_ptr<RequestProtocol> request);
    /// Lets go of `request` once its label has ended.
    void releaseUnacknowledged(const RequestProtocol* request);

    ChannelFactory dataFactory;
    ChannelFactory requestFactory;
    ChannelFactory leapFactory;

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override;
    void cleanup() override;

private:
    /// An endpoint of `key`, logged, bounded only by the start time-out.
    net::TcpTarget endpoint(const std::string& key) const;
    net::Deferred<std::shared_ptr<net::TcpProtocol>> connectChannel(const std::string& key,
                                                                    ChannelFactory& factory);
    bool current(unsigned generation) const { return generation == generation_; }
    void delayed(unsigned generation);
    void connectPrinter(unsigned generation);
    void connectRequest(unsigned generation);
    void stopTimeout();
    /// Ends the running sequence: late results of its steps do nothing.
    void endSequence();
    void abortChannels();

    ProducerDepsSource producerDeps_;
    LogopakTimings timings_;
    std::string logName_;
    std::shared_ptr<net::ThreadPool> workers_;
    push::PubSub* pubSub_;

    bool inReset_ = false;
    unsigned generation_ = 0;
    std::shared_ptr<net::TimerHandle> startTimeout_;
    std::shared_ptr<net::TimerHandle> delayTimer_;
    /// The attempts of the running sequence, cancelled when it ends.
    std::vector<net::Deferred<std::shared_ptr<net::TcpProtocol>>> attempts_;
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> deferred_;
    /// The reset connection while it is held, so that a device that goes ends it too.
    std::shared_ptr<std::weak_ptr<ResetProtocol>> resetProtocol_ =
        std::make_shared<std::weak_ptr<ResetProtocol>>();
    /// The request channel held by `holdUnacknowledged`, or null.
    std::shared_ptr<RequestProtocol> unacknowledged_;
};

} // namespace dravo::devices::logopak
