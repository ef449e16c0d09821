#pragma once

#include "base/json.h"
#include "devices/logopak/logopak_channels.h"
#include "production/producer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class ThreadPool;
}
namespace dravo::push {
class PushServer;
}

namespace dravo::devices::logopak {

/// The Logopak frame of one label: STX, "^FX ", the label type's `control`, a carriage
/// return, "COUNTER=" and five digits of `counter` (modulo 100000, never negative), a carriage
/// return, then the print data with its last 27 bytes moved to the front, then ETX.
std::string logopakFrame(const std::string& control, std::int64_t counter,
                         const std::string& prnData);

/// The request channel: every line up to an ETX that contains "REQUEST" asks for one label.
/// The label type's leap commands go out on the leap channel while the producer makes the
/// print data; once both are done the frame goes out on the data channel, and once that is
/// acknowledged the master is stored and the system is answered "000" and ACK. A label without
/// print data is answered as soon as the leap commands and the production are done.
///
/// One label at a time: a request while one is under way is dropped with a warning. Each label
/// has `requestTimeout` (15 s); a label that is not answered in time, or whose steps fail,
/// logs "%s: Request error %s", sends "Error" and aborts the connection. The state of the line
/// ("Ready", "Disconnected", "Error", and `_labelNo` after each label) goes to every push server
/// on the channel named by the entry's `master`.
///
/// Each connection has its own producer. The steps of a label and its time-out keep the
/// protocol alive after its connection has gone; a step that then needs the producer fails into
/// `errorHandler`. A frame already on the data channel is the exception: the system may still
/// apply that label, so the producer stays until its ACK stores the number (nobody is answered
/// then) or the line is cleaned up. Everything runs on the loop thread.
class RequestProtocol : public LogopakProtocol {
public:
    explicit RequestProtocol(ChannelFactory& factory) : LogopakProtocol(factory, ETX) {}

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void connectionLost(const std::string& reason) override;

    /// Stamps `event` with `_lastUpdate` (UTC, to the second) and hands {"update": event} to
    /// every push server in turn; a server that fails keeps the message from none after it.
    void updateStatus(base::Json event);
    /// Ends the producer; the channel serves no further label. Called when the connection is
    /// lost (or, with a frame out, when that label ends), by the device's clean-up, and by a
    /// device that goes while the loop no longer runs.
    void release();

protected:
    void terminatorFound() override;

private:
    void acceptRequest(PrinterFactory& printer);
    /// Writes the frame of `prnData` on the data channel; the result fires at its ACK, or at
    /// once when there is no print data.
    net::Deferred<int> sendData(const production::PrintData& prnData);
    void acknoledge();
    void timeout(const std::shared_ptr<bool>& pending);
    void errorHandler(const std::string& failure);
    /// Cancels the time-out of the label; false when it has run already or there is none.
    bool cancelTimer();
    const base::Json& labelSettings(const std::string& key) const;
    std::shared_ptr<RequestProtocol> self();

    std::string name_ = "None";
    std::string master_;
    /// Set once the channel is served: the configuration and the push servers of the device.
    const base::Config* config_ = nullptr;
    std::vector<std::shared_ptr<push::PushServer>> servers_;
    std::shared_ptr<production::Producer> producer_;
    /// Kept while the producer may still post productions to it.
    std::shared_ptr<net::ThreadPool> workers_;
    bool active_ = false;
    /// Weak: the time-out holds the protocol, not the other way round.
    std::weak_ptr<net::TimerHandle> timer_;
    /// True while the time-out of the label accepted last is neither run nor cancelled.
    std::shared_ptr<bool> timerPending_;
    std::string labelType_;
    /// The data channel that carries the frame of the label under way, from its write until
    /// its ACK: the label's number is the system's from then on.
    std::weak_ptr<DataProtocol> frameChannel_;
    bool lost_ = false;
};

} // namespace dravo::devices::logopak
