#include "net/tcp_acceptor.h"

#include "base/error.h"
#include "base/log.h"
#include "net/endpoint.h"

#include <utility>

namespace dravo::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

TcpAcceptor::TcpAcceptor(asio::io_context& context, std::string description, base::Logger& log,
                         Accepted onAccept)
    : acceptor_(context), retry_(context), description_(std::move(description)), log_(log),
      onAccept_(std::move(onAccept))
{
}

std::shared_ptr<TcpAcceptor> TcpAcceptor::open(asio::io_context& context, const Endpoint& endpoint,
                                               base::Logger& log, Accepted onAccept)
{
    asio::ip::address address = asio::ip::address_v4::any();
    if (!endpoint.interface.empty()) {
        error_code ec;
        address = asio::ip::make_address(endpoint.interface, ec);
        if (ec)
            throw base::ValueError("Bad endpoint description \"" + endpoint.description +
                                   "\": the interface \"" + endpoint.interface +
                                   "\" is no address");
    }
    auto self =
        std::make_shared<TcpAcceptor>(context, endpoint.description, log, std::move(onAccept));
    const tcp::endpoint where(address, endpoint.port);
    error_code ec;
    self->acceptor_.open(where.protocol(), ec);
    if (!ec)
        self->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        self->acceptor_.bind(where, ec);
    if (!ec)
        self->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw base::SystemError("Cannot listen on " + endpoint.description + ": " + ec.message());
    self->port_ = self->acceptor_.local_endpoint().port();
    self->accept();
    return self;
}

void TcpAcceptor::close()
{
    closed_ = true;
    error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
}

void TcpAcceptor::accept()
{
    acceptor_.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
        self->accepted(ec, std::move(socket));
    });
}

void TcpAcceptor::accepted(const error_code& ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted || closed_)
        return;
    if (ec) {
        // Said once until an accept works again: out of descriptors, every retry fails alike.
        if (!failing_)
            log_.warning("Accepting on {} failed: {}; trying again every 100 ms", description_,
                         ec.message());
        failing_ = true;
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([self = shared_from_this()](const error_code& e) {
            if (!e && !self->closed_)
                self->accept();
        });
        return;
    }
    if (std::exchange(failing_, false))
        log_.info("Accepting on {} works again", description_);
    onAccept_(std::move(socket), port_);
    accept();
}

} // namespace dravo::net
