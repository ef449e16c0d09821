#pragma once

#include "devices/terminator_protocol.h"
#include "net/deferred.h"
#include "net/tcp_client.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net

namespace dravo::devices::logopak {

/// The bytes that frame the Logopak dialogue.
inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';
inline constexpr char ACK = '\x06';

class PrinterFactory;
class LogopakProtocol;

/// Closes a connection at once: linger off, so that the system sees a reset and nothing queued
/// goes out. The loss is reported from the loop afterwards, never from inside this call.
void abortConnection(net::TcpConnection& connection);

/// One of the leap, data and request channels of a device: it builds a fresh protocol for every
/// connection and, while the channel is connected, holds that protocol. The device and the
/// request channel reach the other channels only through `protocolInstance`.
///
/// Lives as long as its device; touched on the loop thread only.
class ChannelFactory {
public:
    using Maker = std::function<std::shared_ptr<LogopakProtocol>(ChannelFactory&)>;

    ChannelFactory(net::EventLoop& loop, std::weak_ptr<PrinterFactory> printer, Maker maker)
        : loop(loop), printer(std::move(printer)), maker_(std::move(maker))
    {
    }

    /// A new protocol for a connection of this channel.
    std::shared_ptr<LogopakProtocol> buildProtocol() { return maker_(*this); }
    /// A failed attempt leaves the channel without a protocol; the device reports and retries.
    void clientConnectionFailed() { protocolInstance = nullptr; }

    net::EventLoop& loop;
    std::weak_ptr<PrinterFactory> printer;
    /// The protocol of the channel's current connection, or null.
    std::shared_ptr<LogopakProtocol> protocolInstance;

private:
    Maker maker_;
};

/// The base of the leap, data and request protocols: a line protocol that enters itself as its
/// factory's `protocolInstance` while connected. Losing a leap or data connection resets the
/// whole device; the request channel replaces that.
///
/// The factory is reached through a pointer that is valid while the device lives; a protocol
/// that outlives its device (a late loss report) finds `printer` expired and does nothing.
class LogopakProtocol : public TerminatorProtocol {
public:
    LogopakProtocol(ChannelFactory& factory, char terminator);

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void connectionLost(const std::string& reason) override;

protected:
    /// Leaves the factory's `protocolInstance` when it is still this protocol.
    void leaveFactory();
    /// The device, or null once it is gone.
    std::shared_ptr<PrinterFactory> printer() const { return printer_.lock(); }
    /// The factory, valid while `printer()` is not null.
    ChannelFactory& factory() const { return factory_; }

private:
    ChannelFactory& factory_;
    std::weak_ptr<PrinterFactory> printer_;
};

/// The data channel: one Logopak frame at a time, answered by an ACK. Other bytes are dropped at
/// the next ACK.
class DataProtocol : public LogopakProtocol {
public:
    explicit DataProtocol(ChannelFactory& factory) : LogopakProtocol(factory, ACK) {}

    /// Writes `frame` unchanged; the result fires with 0 at the system's next ACK. It never
    /// fires when the connection is lost first.
    net::Deferred<int> sendData(std::string frame);

protected:
    void terminatorFound() override;

private:
    std::optional<net::Deferred<int>> ackReceived_;
    std::string buffer_;
};

/// The leap channel: the label type's set-up commands, one after the other, each sent once the
/// system has acknowledged the one before.
class LeapProtocol : public LogopakProtocol {
public:
    explicit LeapProtocol(ChannelFactory& factory) : LogopakProtocol(factory, ACK) {}

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    /// Sends the first of `cmds` at once, as UTF-8 and nothing else; the result fires with 0 at
    /// the ACK of the last one, or before it is returned when `cmds` is empty.
    net::Deferred<int> startLabel(const std::vector<std::string>& cmds);

protected:
    void terminatorFound() override;

private:
    void sendNext();

    std::deque<std::string> buffer_;
    std::optional<net::Deferred<int>> completed_;
};

/// The reset channel: held for `hold` after it is made, then closed by this side. It reads
/// nothing and tells nobody of its loss.
class ResetProtocol : public net::TcpProtocol, public std::enable_shared_from_this<ResetProtocol> {
public:
    ResetProtocol(net::EventLoop& loop, std::chrono::steady_clock::duration hold)
        : loop_(loop), hold_(hold)
    {
    }

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void dataReceived(std::string_view) override {}
    void connectionLost(const std::string&) override {}

    /// Closes the connection; a connection the system closed already is left alone.
    void startRequestHandler();

private:
    net::EventLoop& loop_;
    std::chrono::steady_clock::duration hold_;
};

} // namespace dravo::devices::logopak
