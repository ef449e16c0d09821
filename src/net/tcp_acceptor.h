#pragma once

// The listening socket of this library's servers, shared by its sources only.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dravo::base {
class Logger;
}

namespace dravo::net {

struct Endpoint;

/// Accepts connections on one endpoint's interface and port, on the event loop, and hands each
/// socket to `onAccept` with the port it came in on. A failed accept (out of descriptors, most
/// likely) is tried again after 100 ms instead of spinning, and logged once until one works.
/// Touched on the loop thread only, or while the loop does not run.
class TcpAcceptor : public std::enable_shared_from_this<TcpAcceptor> {
public:
    using Accepted = std::function<void(boost::asio::ip::tcp::socket, std::uint16_t port)>;

    /// Binds and listens, and begins to accept; failed accepts go to `log`. Throws SystemError
    /// naming the endpoint when the port cannot be taken, ValueError for an interface that is
    /// no address.
    static std::shared_ptr<TcpAcceptor> open(boost::asio::io_context& context,
                                             const Endpoint& endpoint, base::Logger& log,
                                             Accepted onAccept);

    TcpAcceptor(boost::asio::io_context& context, std::string description, base::Logger& log,
                Accepted onAccept);

    /// The port listened on (the chosen one for port 0).
    std::uint16_t port() const { return port_; }
    /// Stops accepting; a connection accepted but not yet handed on is dropped. Idempotent.
    void close();

private:
    void accept();
    void accepted(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::string description_;
    base::Logger& log_;
    Accepted onAccept_;
    std::uint16_t port_ = 0;
    bool closed_ = false;
    bool failing_ = false; ///< the last accept failed
};

} // namespace dravo::net
