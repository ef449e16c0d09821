#pragma once

#include "net/tcp_client.h"

#include <memory>
#include <string>

namespace dravo::devices {

class ControllableFactory;

/// The base of the line protocols of devices that end each answer with one terminator byte
/// (carriage return unless the subclass says otherwise).
///
/// Received bytes collect in `data` until a terminator arrives; `terminatorFound` then sees
/// everything since its previous call, up to the terminator. The terminator itself is kept: it
/// becomes the first byte of the next buffer, so hooks strip white space from both ends.
/// Several terminators in one chunk fire the hook once each, in order, exactly as if each had
/// come in a chunk of its own. Only the hook empties the buffer; a peer that sends 16 MiB
/// without the hook emptying it loses its connection.
///
/// While its connection is open the protocol is its device's `protocolInstance`. All calls run
/// on the loop thread.
class TerminatorProtocol : public net::TcpProtocol,
                           public std::enable_shared_from_this<TerminatorProtocol> {
public:
    static constexpr std::size_t kBufferLimit = 16u << 20;

    explicit TerminatorProtocol(std::weak_ptr<ControllableFactory> device, char terminator = '\r')
        : terminator_(terminator), device_(std::move(device))
    {
    }

    /// Enters the protocol as its device's connection, empties the buffer and switches on
    /// keep-alive probes every second, so that a printer that is switched off is noticed in
    /// seconds.
    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void dataReceived(std::string_view chunk) override;
    /// Leaves the device's `protocolInstance` unless a newer connection took its place.
    /// Subclasses that reconnect call the device's `connectionLost` when `wasCurrent` says so.
    void connectionLost(const std::string& reason) override;

    /// Everything received since the hook last emptied it.
    std::string data;

protected:
    /// Called for each terminator; the base empties the buffer. An override that takes the
    /// answer empties it itself.
    virtual void terminatorFound() { data.clear(); }
    virtual void collectIncomingData(std::string_view bytes) { data.append(bytes); }

    /// The device, or null once it is gone.
    std::shared_ptr<ControllableFactory> device() const { return device_.lock(); }
    /// True when the lost connection was still the device's current one.
    bool wasCurrent() const { return wasCurrent_; }

private:
    void setKeepAlive();

    char terminator_;
    std::weak_ptr<ControllableFactory> device_;
    bool wasCurrent_ = false;
};

} // namespace dravo::devices
