#pragma once

#include "net/deferred.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::net {

class EventLoop;
class TcpConnection;

/// The events of one client connection, delivered on the loop thread: `connectionMade` once,
/// `dataReceived` any number of times, then `connectionLost` once. The connection keeps its
/// protocol until it has reported the loss.
class TcpProtocol {
public:
    virtual ~TcpProtocol() = default;
    virtual void connectionMade(std::shared_ptr<TcpConnection> connection)
    {
        transport = std::move(connection);
    }
    virtual void dataReceived(std::string_view data) = 0;
    virtual void connectionLost(const std::string& reason) = 0;

    /// Set by the base `connectionMade`; kept after the loss so that late calls find it closed.
    std::shared_ptr<TcpConnection> transport;
};

/// One open TCP connection. Every call but `isOpen` and `nativeHandle` belongs on the loop
/// thread; another thread hands its work to the loop first.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    /// Queues `data` behind what is queued already. Ignored once the connection is closing.
    virtual void write(std::string data) = 0;
    /// Closes the connection once everything queued has been written.
    virtual void loseConnection() = 0;
    /// Closes the connection now and drops what is queued. The loss is reported afterwards,
    /// from the loop, never from inside this call.
    virtual void abort() = 0;
    /// True until the connection is closing or lost.
    virtual bool isOpen() const = 0;
    /// Bytes handed to `write` that the socket has not taken yet.
    virtual std::size_t pendingBytes() const = 0;
    /// The socket, for options; -1 once closed.
    virtual int nativeHandle() = 0;
};

/// Where to connect. The host is a name or an IPv4 address; a name is looked up off the loop
/// thread. `bind` gives the local address (port 0 lets the system choose).
struct TcpTarget {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::pair<std::string, std::uint16_t>> bind;
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(30);
};

using ProtocolMaker = std::function<std::shared_ptr<TcpProtocol>()>;

/// Connects to `target` over IPv4 and builds the connection's protocol with `makeProtocol`.
/// The result completes with that protocol after its `connectionMade` has run, or fails with
/// the reason (refused, unknown host, time-out). Cancelling it abandons the attempt: nothing
/// of it is reported later, and a connection that is being made is closed.
Deferred<std::shared_ptr<TcpProtocol>> connectTcp(EventLoop& loop, const TcpTarget& target,
                                                  ProtocolMaker makeProtocol);

} // namespace dravo::net
