/*
 * Keeps a device's connection going on an event loop. Starting and stopping are posted to the
 * loop; a start marks the device active and calls connect, which as defined here opens nothing and
 * just reports Connected. A TCP connection comes from connectTo, whose outcome goes to connected
 * or, through errorConnect, to connectionLost. That drops what is left of the connection and,
 * while active_ is set, schedules the next doConnect. The timers, the pending attempt and the
 * protocol are shared state, which stopReconnect ends together.
 */
#include "devices/controllable_factory.h"

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "net/deferred.h"
#include "net/event_loop.h"
#include "push/pub_sub.h"

#include <cmath>
#include <fmt/format.h>

namespace dravo::devices {

namespace {

base::Logger& log()
{
    return base::logger("control");
}

struct Address {
    std::string host;
    std::string port;
};

// "host:port"; anything after a second colon is ignored.
Address splitAddress(const base::Json& value, std::string_view key)
{
    if (!value.isText())
        throw base::ValueError(fmt::format("{} must be a text of the form host:port", key));
    // "plc:502:1" has its colons at 3 and 7, so the port is the 7 - 3 - 1 = 3 characters "502".
    // Without a second colon the count is huge, and substr stops at the end of the text.
    const std::string& text = value.text();
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw base::ValueError(fmt::format("{} \"{}\" has no port", key, text));
    const auto end = text.find(':', colon + 1);
    return {text.substr(0, colon), text.substr(colon + 1, end - colon - 1)};
}

std::uint16_t portNumber(const std::string& text, std::string_view key)
{
    const auto port = base::parseInt(text);
    // Checked before the cast, which would silently turn 65536 into 0. Port 0 itself is accepted.
    if (!port || *port < 0 || *port > 65535)
        throw base::ValueError(fmt::format("{}: \"{}\" is no port number", key, text));
    return static_cast<std::uint16_t>(*port);
}

} // namespace

std::string_view statusText(DeviceStatus status)
{
    switch (status) {
    case DeviceStatus::Init:
        return "Init";
    case DeviceStatus::Starting:
        return "Starting";
    case DeviceStatus::Connected:
        return "Connected";
    case DeviceStatus::Active:
        return "Active";
    case DeviceStatus::Error:
        return "Error";
    case DeviceStatus::Stopping:
        return "Stopping";
    case DeviceStatus::Stopped:
        return "Stopped";
    }
    // Reached only by a value that is none of the enumerators.
    return "Error";
}

ControllableFactory::ControllableFactory(DeviceSetup setup)
    : loop_(setup.loop), config_(setup.config), name_(std::move(setup.name)),
      parms_(std::move(setup.parms)), pubSub_(setup.pubSub)
{
}

ControllableFactory::~ControllableFactory()
{
    net::cancel(scheduledReconnect_);
    net::cancel(connectTimer_);
    // Moved into locals because the posted work below runs after this object is gone: it may hold
    // the connection and the attempt, but not `this`.
    auto protocol = std::move(protocolInstance);
    auto attempt = std::move(pendingConnect_);
    // Once the loop has ended (the server stopping), nothing else touches the connection, and
    // work posted to the loop would never run: the attempt and the connection end here.
    if (loop_.inLoopThread() || loop_.stopped()) {
        if (attempt)
            attempt->cancel();
        if (protocol && protocol->transport)
            protocol->transport->abort();
        return;
    }
    if (!protocol && !attempt)
        return;
    loop_.post([protocol, attempt]() mutable {
        if (attempt)
            attempt->cancel();
        if (protocol && protocol->transport)
            protocol->transport->abort();
    });
}

net::TcpTarget ControllableFactory::createEndpoint(const std::string& key) const
{
    const base::Json* value = parms_.find(key);
    if (!value)
        throw base::KeyError(fmt::format("{}: the entry has no {}", name_, key));
    const Address address = splitAddress(*value, key);
    net::TcpTarget target{address.host, portNumber(address.port, key), std::nullopt,
                          std::chrono::seconds(30)};
    // A localAddr that is absent or falsy leaves the local end unbound; one that is given must
    // have a port too.
    if (const base::Json* local = parms_.find("localAddr"); local && local->truthy()) {
        const Address bind = splitAddress(*local, "localAddr");
        target.bind = {{bind.host, portNumber(bind.port, "localAddr")}};
    }
    if (!quiet_)
        log().debug("{}: Connecting {} {}", name_, address.host, address.port);
    return target;
}

// The wait before the next attempt: 60 seconds unless the entry says otherwise. Zero is allowed;
// negative, infinite and NaN values throw before they reach the conversion to clock ticks.
std::chrono::steady_clock::duration ControllableFactory::reconnectDelay() const
{
    const base::Json* delay = parms_.find("reconnectDelay");
    const double seconds = delay ? delay->asReal() : 60.0;
    if (!std::isfinite(seconds) || seconds < 0)
        throw base::ValueError(
            fmt::format("{}: reconnectDelay must be a number of seconds", name_));
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

bool ControllableFactory::reachable() const
{
    const DeviceStatus status = deviceStatus();
    return status == DeviceStatus::Connected || status == DeviceStatus::Active;
}

// Ends the present connection and plans the next. A status other than Active or Connected stays as
// it is, so a first attempt that fails does not turn Starting into Error here.
void ControllableFactory::connectionLost()
{
    // A device that showed "Connected" must not go on showing it while it reconnects.
    const DeviceStatus status = deviceStatus();
    if (status == DeviceStatus::Active || status == DeviceStatus::Connected)
        setStatus(DeviceStatus::Error);
    // Comes before the new timer is set, so that an earlier one is cancelled and at most one
    // reconnect is pending.
    stopReconnect();
    cleanup();
    if (!active_)
        return;
    // doConnect does not look at active_ again: a stop during the wait takes effect because
    // stopReconnect cancels this timer.
    scheduledReconnect_ = loop_.callLater(reconnectDelay(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->doConnect();
    });
}

void ControllableFactory::doConnect()
{
    // Kept so that stopReconnect and the destructor can cancel the attempt; a connect that returns
    // nothing clears the former one.
    pendingConnect_ = connect();
}

void ControllableFactory::startDevice()
{
    // Returns before the device has started. The weak pointer keeps queued work from prolonging
    // the device's life: if it is gone by then, nothing happens.
    loop_.post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->doStartDevice();
    });
}

void ControllableFactory::doStartDevice()
{
    if (active_)
        return;
    setStatus(DeviceStatus::Starting);
    // Set before connecting, since a failure reported during doConnect reaches connectionLost,
    // which gives up on an inactive device.
    active_ = true;
    doConnect();
}

void ControllableFactory::stopDevice()
{
    loop_.post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->doStopDevice();
    });
}

void ControllableFactory::doStopDevice()
{
    setStatus(DeviceStatus::Stopping);
    // Cleared before the connection is torn down: should the abort lead back into connectionLost,
    // no reconnect is scheduled.
    active_ = false;
    stopReconnect();
    setStatus(DeviceStatus::Stopped);
}

void ControllableFactory::stopReconnect()
{
    net::cancel(scheduledReconnect_);
    if (pendingConnect_)
        pendingConnect_->cancel();
    if (protocolInstance && protocolInstance->transport)
        protocolInstance->transport->abort();
    net::cancel(connectTimer_);
    cleanup();
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> ControllableFactory::connect()
{
    setStatus(DeviceStatus::Connected);
    return std::nullopt;
}

void ControllableFactory::connected(const std::shared_ptr<net::TcpProtocol>&)
{
    setStatus(DeviceStatus::Connected);
}

void ControllableFactory::errorConnect(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log().debug("{}: Error connect {}", name_, e.what());
    }
    connectionLost();
}

net::Deferred<std::shared_ptr<net::TcpProtocol>>
ControllableFactory::connectTo(const std::string& key, net::ProtocolMaker makeProtocol)
{
    // An address that cannot be used throws here, before the serial is raised, so the earlier
    // attempt stays the current one.
    auto attempt = net::connectTcp(loop_, createEndpoint(key), std::move(makeProtocol));
    // Only the latest attempt speaks for the device: one that a stop or a newer attempt
    // replaced stays silent. The callbacks hold a number, not the attempt: an attempt that
    // never ends (the loop stopped first) must not keep its own result alive.
    const std::uint64_t serial = ++attemptSerial_;
    auto current = [weak = weak_from_this(), serial]() -> std::shared_ptr<ControllableFactory> {
        auto self = weak.lock();
        // If attempt 1 is still open when a second call raises the serial to 2, the outcome of 1
        // no longer matches and is dropped.
        if (!self || self->attemptSerial_ != serial)
            return nullptr;
        return self;
    };
    attempt.then(
        [current](const std::shared_ptr<net::TcpProtocol>& protocol) {
            // A connection that arrives for a replaced attempt or a destroyed device has no one to
            // use it, so it is aborted instead of being left open.
            if (auto self = current())
                self->connected(protocol);
            else if (protocol->transport)
                protocol->transport->abort();
        },
        [current](std::exception_ptr failure) {
            // Cancelling is deliberate, as in stopReconnect; handled as a failure, it would
            // schedule a new connection.
            if (net::isCancelled(failure))
                return;
            if (auto self = current())
                self->errorConnect(failure);
        });
    return attempt;
}

DeviceStatus ControllableFactory::getStatus() const
{
    const DeviceStatus status = deviceStatus();
    base::logger("").debug("Status {}", statusText(status));
    return status;
}

// Stamps `event`, which must be a JSON object, and publishes it as {"update": event} on the
// channel that the entry's "master" names. A missing master is logged as an error even when there
// is no pubSub_; a missing pubSub_ alone drops the event silently.
void ControllableFactory::updateStatus(base::Json event)
{
    event.members().set("_lastUpdate", base::DateTime::now().toSecondsText());
    const base::Json* master = parms_.find("master");
    if (!master || !master->isText()) {
        log().error("{}: no master to publish the status on", name_);
        return;
    }
    if (!pubSub_)
        return;
    base::JsonObject message;
    message.set("update", std::move(event));
    pubSub_->dispatch(master->text(), base::Json(std::move(message)));
}

} // namespace dravo::devices
