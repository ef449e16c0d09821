#pragma once

#include "base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::testing {

/// A port that was free on every interface a moment ago, below the range the kernel hands out
/// to connections and to port 0, so that no other program's connection takes it meanwhile.
/// Nothing listens there until a test starts something on it.
std::uint16_t freeLoopbackPort();

/// A socket bound to the loopback port `port`, or to one of the kernel's choice for 0, that may
/// take a port closed a moment ago. Listening is the caller's: a peer may bind first and listen
/// later. Throws std::runtime_error when the port is taken.
base::UniqueFd bindLoopback(std::uint16_t port = 0);

/// The loopback port a socket is bound to.
std::uint16_t boundPort(int socket);

/// True when something accepts a connection on the loopback port now.
bool acceptsConnections(std::uint16_t port);

/// A loopback port held by a listening socket that never accepts: a port in use, for as long as
/// the holder lives.
class HeldPort {
public:
    HeldPort();

    std::uint16_t port() const { return port_; }

private:
    base::UniqueFd socket_;
    std::uint16_t port_ = 0;
};

/// A blocking client of a server on 127.0.0.1, for what a real client would not send: requests
/// cut short, bytes a line at a time, a reader that stalls. Each read waits at most `timeout` for
/// the next bytes; what has arrived by then is returned.
class RawClient {
public:
    struct Options {
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
        /// The socket's receive buffer, set before it connects, for a peer that is slow to read.
        std::optional<int> receiveBuffer;
    };

    /// Connects, or throws std::runtime_error.
    explicit RawClient(std::uint16_t port, Options options);
    explicit RawClient(std::uint16_t port,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : RawClient(port, Options{timeout, std::nullopt})
    {
    }

    void close() { socket_.reset(); }

    /// Sends all of `data`, or throws std::runtime_error.
    void send(std::string_view data);

    /// Reads until `marker` has arrived; returns everything read up to and including it.
    /// Returns what came when the peer closes or the time-out passes first.
    std::string readUntil(std::string_view marker);

    /// The next `size` bytes, or fewer when the peer closes or the time-out passes first.
    std::string read(std::size_t size);

    /// Everything until the peer closes (or the time-out).
    std::string readAll();

    /// True once the peer has closed the connection (read returns 0 or reset).
    bool closedByPeer();

    int fd() const { return socket_.get(); }
    /// True when what was read already holds `marker`.
    bool hasBuffered(std::string_view marker) const
    {
        return buffer_.find(marker) != std::string::npos;
    }
    /// One read of what has arrived; false when the peer closed.
    bool fillOnce() { return fill(); }

    struct Response {
        int status = 0;
        std::string head;
        std::string body;
    };

    /// One HTTP response with a Content-Length body (none for HEAD when `head` is set).
    Response readResponse(bool head = false);

private:
    bool fill();

    base::UniqueFd socket_;
    std::string buffer_;
};

} // namespace dravo::testing
