#include "net/tcp_client.h"

#include "base/error.h"
#include "base/log.h"

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fmt/format.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.tcp");
}

class AsioConnection : public TcpConnection, public std::enable_shared_from_this<AsioConnection> {
public:
    AsioConnection(tcp::socket socket, std::shared_ptr<TcpProtocol> protocol)
        : socket_(std::move(socket)), protocol_(std::move(protocol))
    {
    }

    void start()
    {
        protocol_->connectionMade(shared_from_this());
        if (state_ != State::Lost)
            read();
    }

    void write(std::string data) override
    {
        if (state_ != State::Open || data.empty())
            return;
        pending_ += data.size();
        queue_.push_back(std::move(data));
        if (queue_.size() == 1)
            writeNext();
    }

    void loseConnection() override
    {
        if (state_ != State::Open)
            return;
        state_ = State::Closing;
        if (queue_.empty())
            close("Connection closed");
    }

    void abort() override
    {
        if (state_ == State::Lost)
            return;
        queue_.clear();
        pending_ = 0;
        // No shutdown first: it would send a FIN and what the kernel still holds, so that a
        // socket whose linger is off (an abort meant to reset the link) closed in order instead.
        close("Connection aborted", false);
    }

    bool isOpen() const override { return state_ == State::Open; }
    std::size_t pendingBytes() const override { return pending_; }
    int nativeHandle() override { return socket_.is_open() ? socket_.native_handle() : -1; }

private:
    enum class State { Open, Closing, Lost };

    void read()
    {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           boost::system::error_code ec,
                                                           std::size_t n) {
            if (self->state_ == State::Lost)
                return;
            if (ec) {
                self->close(ec == asio::error::eof ? "Connection closed by peer" : ec.message());
                return;
            }
            try {
                self->protocol_->dataReceived(std::string_view(self->buffer_.data(), n));
            } catch (...) {
                log().exception("Closing the connection after an error in its protocol");
                self->abort();
            }
            if (self->state_ != State::Lost)
                self->read();
        });
    }

    void writeNext()
    {
        asio::async_write(socket_, asio::buffer(queue_.front()),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (self->state_ == State::Lost)
                                  return;
                              if (ec) {
                                  self->close(ec.message());
                                  return;
                              }
                              self->pending_ -= self->queue_.front().size();
                              self->queue_.pop_front();
                              if (!self->queue_.empty())
                                  self->writeNext();
                              else if (self->state_ == State::Closing)
                                  self->close("Connection closed");
                          });
    }

    // Closes the socket and reports the loss once, from the loop, so that a caller of
    // `abort` never finds its own protocol called back inside the call.
    void close(std::string reason, bool orderly = true)
    {
        if (state_ == State::Lost)
            return;
        state_ = State::Lost;
        boost::system::error_code ignored;
        if (orderly)
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // The report holds the protocol, not this connection: a report that never runs (the
        // loop ended first) then lets both go, although the protocol keeps its transport.
        asio::post(socket_.get_executor(),
                   [protocol = std::move(protocol_), reason = std::move(reason)] {
                       protocol->connectionLost(reason);
                   });
    }

    tcp::socket socket_;
    std::shared_ptr<TcpProtocol> protocol_;
    std::array<char, 64 * 1024> buffer_{};
    std::deque<std::string> queue_;
    std::size_t pending_ = 0;
    // Written on the loop only; atomic for `isOpen`, which any thread may ask.
    std::atomic<State> state_{State::Open};
};

// One attempt: lookup, bind, connect, bounded by a timer. Whatever finishes first decides;
// everything after that, also the result of a cancelled lookup, is ignored.
class Attempt : public std::enable_shared_from_this<Attempt> {
public:
    Attempt(EventLoop& loop, TcpTarget target, ProtocolMaker makeProtocol,
            Deferred<std::shared_ptr<TcpProtocol>> result)
        : loop_(loop), target_(std::move(target)), makeProtocol_(std::move(makeProtocol)),
          result_(std::move(result)), resolver_(loop.context()), socket_(loop.context()),
          timer_(loop.context())
    {
    }

    void start()
    {
        if (finished_)
            return;
        timer_.expires_after(target_.timeout);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->fail(fmt::format("Connecting {}:{} timed out", self->target_.host,
                                       self->target_.port));
        });
        // The resolver looks names up on a thread of its own, never on the loop's.
        resolver_.async_resolve(tcp::v4(), target_.host, std::to_string(target_.port),
                                [self = shared_from_this()](boost::system::error_code ec,
                                                            tcp::resolver::results_type results) {
                                    self->resolved(ec, results);
                                });
    }

    void abandon()
    {
        finished_ = true;
        stopAll();
    }

private:
    void resolved(boost::system::error_code ec, const tcp::resolver::results_type& results)
    {
        if (finished_)
            return;
        if (ec || results.empty()) {
            fail(fmt::format("Cannot find {}: {}", target_.host, ec.message()));
            return;
        }
        try {
            socket_.open(tcp::v4());
            if (target_.bind) {
                socket_.set_option(tcp::socket::reuse_address(true));
                socket_.bind(
                    {asio::ip::make_address_v4(target_.bind->first), target_.bind->second});
            }
        } catch (const std::exception& e) {
            fail(fmt::format("Cannot bind {}:{}: {}", target_.bind->first, target_.bind->second,
                             e.what()));
            return;
        }
        socket_.async_connect(
            results.begin()->endpoint(),
            [self = shared_from_this()](boost::system::error_code ec) { self->connected(ec); });
    }

    void connected(boost::system::error_code ec)
    {
        if (finished_)
            return;
        if (ec) {
            fail(fmt::format("Connecting {}:{}: {}", target_.host, target_.port, ec.message()));
            return;
        }
        finished_ = true;
        timer_.cancel();
        auto protocol = makeProtocol_();
        auto connection = std::make_shared<AsioConnection>(std::move(socket_), protocol);
        connection->start();
        result_.resolve(protocol);
    }

    void fail(std::string message)
    {
        if (finished_)
            return;
        finished_ = true;
        stopAll();
        result_.reject(std::make_exception_ptr(base::Error(message)));
    }

    void stopAll()
    {
        boost::system::error_code ignored;
        timer_.cancel();
        resolver_.cancel();
        socket_.close(ignored);
    }

    EventLoop& loop_;
    TcpTarget target_;
    ProtocolMaker makeProtocol_;
    Deferred<std::shared_ptr<TcpProtocol>> result_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    bool finished_ = false;
};

} // namespace

Deferred<std::shared_ptr<TcpProtocol>> connectTcp(EventLoop& loop, const TcpTarget& target,
                                                  ProtocolMaker makeProtocol)
{
    Deferred<std::shared_ptr<TcpProtocol>> result(loop);
    auto attempt = std::make_shared<Attempt>(loop, target, std::move(makeProtocol), result);
    result.onCancel([weak = std::weak_ptr<Attempt>(attempt)] {
        if (auto attempt = weak.lock())
            attempt->abandon();
    });
    // The attempt's own handlers keep it alive; starting on the loop keeps Asio's objects there.
    asio::post(loop.context(), [attempt] { attempt->start(); });
    return result;
}

} // namespace dravo::net
