#pragma once

#include "net/endpoint.h"
#include "net/http_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::net {

class EventLoop;
struct WebSocketCore;
class TcpAcceptor;

/// The opening handshake of a WebSocket connection, as a server receives it.
struct WebSocketRequest {
    std::string target; ///< path and query as sent
    HttpHeaders headers;
    /// The sub-protocols that the client offers, in its order.
    std::vector<std::string> protocols;
    std::string remoteAddress;
};

/// One open WebSocket connection, server or client side. Each connection has its own write
/// queue: a send never waits for the peer, so one slow peer never holds up the others. A peer
/// that lets its queue grow beyond the limit is failed: the connection is closed and the send
/// that found the queue full returns false.
///
/// Every call may come from any thread; the work runs on the event loop thread.
class WebSocket {
public:
    virtual ~WebSocket() = default;
    /// Queues one message, a text message or a binary one. False when the connection is no
    /// longer open or its queue is full (which fails the connection).
    virtual bool send(std::string payload, bool binary = false) = 0;
    /// Starts the closing handshake with `code` and `reason`; queued messages go out first.
    virtual void close(int code = 1000, std::string reason = {}) = 0;
    virtual bool isOpen() const = 0;
    /// The sub-protocol that the handshake settled, or "".
    virtual std::string protocol() const = 0;
    virtual std::string remoteAddress() const = 0;
    /// Bytes queued and not yet written.
    virtual std::size_t queuedBytes() const = 0;
};

/// What an application puts on one connection. The connection owns it and calls it on the
/// event loop thread only: `onConnect` (servers) or nothing (clients), then `onOpen`, any number
/// of `onMessage`, and `onClose` exactly once if `onOpen` ran; a client whose connection cannot
/// be made gets `onConnectFailed` instead. An exception out of a callback is logged and the
/// connection goes on.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    /// Server side, before the handshake is answered: the sub-protocol to select, or "" for
    /// none. A protocol that the client did not offer is not named in the answer, so that a
    /// client following RFC 6455 still completes the handshake. Throwing refuses the
    /// connection with status 403.
    virtual std::string onConnect(const WebSocketRequest& request)
    {
        (void)request;
        return {};
    }
    /// The connection is open. The peer may keep `socket`; the connection releases the peer
    /// after `onClose`, which breaks the cycle.
    virtual void onOpen(const std::shared_ptr<WebSocket>& socket) { (void)socket; }
    virtual void onMessage(std::string payload, bool binary) = 0;
    /// `wasClean` tells a completed closing handshake from a lost connection (code 1006).
    virtual void onClose(bool wasClean, int code, const std::string& reason)
    {
        (void)wasClean, (void)code, (void)reason;
    }
    /// Client side: no connection could be made (name, connection, TLS or handshake).
    virtual void onConnectFailed(const std::string& reason) { (void)reason; }
};

/// Limits of WebSocket connections.
struct WebSocketOptions {
    /// Largest message that a peer may send; a larger one fails the connection (code 1009).
    std::size_t maxMessageBytes = 1 << 20;
    /// Largest write queue; see WebSocket.
    std::size_t maxQueuedBytes = 16 << 20;
    /// How long the opening handshake, TLS included, may take.
    std::chrono::milliseconds handshakeTimeout{30'000};
    /// A connection silent this long is pinged, and closed when the ping goes unanswered for
    /// as long again.
    std::chrono::milliseconds idleTimeout{60'000};
};

/// A WebSocket server on the event loop: for each connection `makePeer` gives the object that
/// handles it. Listeners are described like those of the HTTP server ("tcp:9000",
/// "ssl:9443:privateKey=..."), with the same TLS settings.
///
/// `listen` and `stop` are called on the loop thread or while the loop is not running. The
/// server must be destroyed before the loop; the destructor stops it.
class WebSocketServer {
public:
    using PeerFactory = std::function<std::shared_ptr<WebSocketPeer>()>;

    WebSocketServer(EventLoop& loop, PeerFactory makePeer, WebSocketOptions options = {});
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    /// Opens one listener and returns its port (the chosen one for port 0). Throws SystemError
    /// when the port cannot be taken or the key or certificate cannot be read, ValueError for
    /// an interface that is no address.
    std::uint16_t listen(const Endpoint& endpoint);
    /// Closes every listener and drops every connection (their `onClose` runs). Idempotent.
    void stop();
    /// Open connections. Any thread.
    std::size_t connectionCount() const;

private:
    EventLoop& loop_;
    std::shared_ptr<WebSocketCore> core_;
    std::vector<std::shared_ptr<TcpAcceptor>> listeners_;
};

/// How a client connects.
struct WebSocketClientOptions : WebSocketOptions {
    /// Offered in the handshake, in this order.
    std::vector<std::string> protocols;
    /// Checks the server's certificate and name for "wss:" URLs.
    bool verifyTls = true;
    /// A file of certificates to trust instead of the system's.
    std::string caFile;
};

/// Connects to a "ws://" or "wss://" URL (host, port and path from the URL; the port defaults
/// to 80 and 443) and hands the connection to `peer`. Returns at once; what happens next is
/// told to `peer` on the loop thread. Messages sent before the connection opens wait in its
/// queue. Throws ValueError for a URL of another form.
std::shared_ptr<WebSocket> connectWebSocket(EventLoop& loop, const std::string& url,
                                            std::shared_ptr<WebSocketPeer> peer,
                                            WebSocketClientOptions options = {});

} // namespace dravo::net
