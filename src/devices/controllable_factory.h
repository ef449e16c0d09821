#pragma once

#include "base/json.h"
#include "devices/device.h"
#include "net/tcp_client.h"
#include "production/label_devices.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net
namespace dravo::push {
class PubSub;
}

namespace dravo::devices {

/// What every configured device is built from.
struct DeviceSetup {
    net::EventLoop& loop;
    const base::Config& config;
    base::Json parms;               ///< the device's entry of `interfaces.devices`
    push::PubSub* pubSub = nullptr; ///< where status events go; none in a bare test
    std::string name;
};

/// The life cycle of a device that talks to its equipment over TCP: connecting from its
/// entry, a new attempt `reconnectDelay` seconds (60 without the key) after a loss, stop and
/// start from any thread, and the status the device pages show.
///
/// What the device says, and whether it connects at once, belong to the subclass: it
/// overrides `connect` to open its connection (usually through `connectTo`) and calls
/// `connectionLost` when the connection ends or an attempt fails. A device is made with
/// `std::make_shared` and then `begin`, which starts the first attempt of those that connect
/// at once; destroying it aborts its connection.
///
/// Apart from `startDevice`, `stopDevice`, `deviceStatus` and `getStatus`, which any thread
/// may call, everything runs on the loop thread.
class ControllableFactory : public Device,
                            public production::LabelDevice,
                            public std::enable_shared_from_this<ControllableFactory> {
public:
    explicit ControllableFactory(DeviceSetup setup);
    ~ControllableFactory() override;
    ControllableFactory(const ControllableFactory&) = delete;
    ControllableFactory& operator=(const ControllableFactory&) = delete;

    /// Runs right after construction; the base does nothing.
    virtual void begin() {}

    DeviceStatus deviceStatus() const override { return status_.load(); }
    void startDevice() override;
    void stopDevice() override;
    /// The status, logged at debug level.
    DeviceStatus getStatus() const;

    const std::string& name() const { return name_; }
    const base::Json& parms() const override { return parms_; }
    /// "Connected" or "Active".
    bool reachable() const override;

    /// The connection's protocol while one is open, else null. Set by the protocol.
    std::shared_ptr<net::TcpProtocol> protocolInstance;

    /// The address held under `key`, with `localAddr` as bind address when it is set.
    /// Throws KeyError for a missing key, ValueError for a value without a colon or a port
    /// that is no integer.
    net::TcpTarget createEndpoint(const std::string& key) const;

    /// After a lost connection or a failed attempt: "Connected" and "Active" become "Error",
    /// everything pending is stopped, and a running device tries again after the delay.
    virtual void connectionLost();

    void doConnect();
    void doStartDevice();
    void doStopDevice();
    /// Cancels the timers and the attempt under way and aborts the connection, then `cleanup`.
    void stopReconnect();

    /// Hands `event`, with `_lastUpdate` added, as {"update": event} to each push server of
    /// this process on the channel of the entry's `master`.
    /// A missing `master` or a failed publication is logged; the caller goes on.
    void updateStatus(base::Json event);

protected:
    /// Releases what belongs to one connection beside the connection itself. Runs on every
    /// stop and twice on every loss, so it must accept having nothing to release.
    virtual void cleanup() {}
    /// Opens the connection and returns the attempt, or nothing. The base has no connection:
    /// it counts as connected at once.
    virtual std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect();
    /// The attempt succeeded with `protocol`.
    virtual void connected(const std::shared_ptr<net::TcpProtocol>& protocol);
    /// The attempt failed; the base tries again through `connectionLost`.
    virtual void errorConnect(std::exception_ptr failure);

    /// An attempt to the address under `key`, whose outcome goes to `connected` or
    /// `errorConnect` unless a later attempt or a stop replaced it first.
    net::Deferred<std::shared_ptr<net::TcpProtocol>> connectTo(const std::string& key,
                                                               net::ProtocolMaker makeProtocol);

    void setStatus(DeviceStatus status) { status_.store(status); }
    bool active() const { return active_; }
    /// The entry's `reconnectDelay`, or 60 seconds.
    std::chrono::steady_clock::duration reconnectDelay() const;

    net::EventLoop& loop_;
    const base::Config& config_;
    /// Log lines do not name a device's own logger: they go to "control".
    bool quiet_ = false;
    std::shared_ptr<net::TimerHandle> scheduledReconnect_;
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> pendingConnect_;
    std::shared_ptr<net::TimerHandle> connectTimer_;

private:
    std::string name_;
    base::Json parms_;
    push::PubSub* pubSub_;
    bool active_ = true;
    /// Counts the attempts of `connectTo`; only the latest one reaches the device.
    std::uint64_t attemptSerial_ = 0;
    std::atomic<DeviceStatus> status_{DeviceStatus::Init};
};

/// Makes a device of type D from `setup` (and what else its constructor takes) and starts it
/// with `begin`.
template <class D, class... More>
std::shared_ptr<D> makeDevice(DeviceSetup setup, More&&... more)
{
    auto device = std::make_shared<D>(std::move(setup), std::forward<More>(more)...);
    device->begin();
    return device;
}

} // namespace dravo::devices
