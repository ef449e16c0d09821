/*
 * Runs the device's side of the Logopak channels. A protocol enters its factory once connected;
 * when the connection is lost it leaves again and then has the device reset. Data frames and leap
 * commands both advance on the ACK byte, which arrives as the line terminator: on the data channel
 * it fires the result of the frame sent last, on the leap channel it sends the next command.
 */
#include "devices/logopak/logopak_channels.h"

#include "base/log.h"
#include "devices/logopak/logopak_printer.h"
#include "net/event_loop.h"

#include <sys/socket.h>

namespace dravo::devices::logopak {

namespace {

base::Logger& log()
{
    return base::logger("logopak");
}

} // namespace

void abortConnection(net::TcpConnection& connection)
{
    if (const int socket = connection.nativeHandle(); socket >= 0) {
        // `{1, 0}` switches the option on with a wait of zero seconds; that pair is what turns the
        // close into a reset.
        const ::linger off{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    connection.abort();
}

LogopakProtocol::LogopakProtocol(ChannelFactory& factory, char terminator)
    // The base's device stays empty: a channel is entered in its factory, never in the device.
    : TerminatorProtocol({}, terminator), factory_(factory), printer_(factory.printer)
{
}

void LogopakProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    try {
        TerminatorProtocol::connectionMade(std::move(connection));
    } catch (const std::exception& e) {
        // The channel cannot be used (no keep-alive); its loss report resets the line.
        log().error("Dropping a Logopak channel that cannot be set up: {}", e.what());
        // `connection` was moved from above, so the abort goes through `transport`.
        abortConnection(*transport);
    }
    if (printer())
        factory_.protocolInstance = std::static_pointer_cast<LogopakProtocol>(shared_from_this());
}

void LogopakProtocol::leaveFactory()
{
    // A later connection may hold the slot by now; its entry must stay.
    if (printer() && factory_.protocolInstance.get() == this)
        factory_.protocolInstance = nullptr;
}

void LogopakProtocol::connectionLost(const std::string& reason)
{
    TerminatorProtocol::connectionLost(reason);
    leaveFactory();
    if (auto owner = printer())
        owner->reset();
}

net::Deferred<int> DataProtocol::sendData(std::string frame)
{
    buffer_ = std::move(frame);
    ackReceived_ = net::Deferred<int>(factory().loop);
    transport->write(buffer_);
    return *ackReceived_;
}

void DataProtocol::terminatorFound()
{
    data.clear();
    // An ACK that nothing waits for (before the first frame, or a second one) is ignored.
    if (ackReceived_ && !ackReceived_->done())
        ackReceived_->resolve(0);
}

void LeapProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    LogopakProtocol::connectionMade(std::move(connection));
    buffer_.clear();
}

net::Deferred<int> LeapProtocol::startLabel(const std::vector<std::string>& cmds)
{
    completed_ = net::Deferred<int>(factory().loop);
    buffer_.assign(cmds.begin(), cmds.end());
    // Taken before `sendNext`, which resolves the result at once when there are no commands. With
    // two, the first leaves here, the first ACK sends the second, and the second ACK fires the
    // result.
    const net::Deferred<int> completed = *completed_;
    sendNext(); // the first command goes out without waiting for an ACK
    return completed;
}

void LeapProtocol::terminatorFound()
{
    data.clear();
    sendNext();
}

void LeapProtocol::sendNext()
{
    if (!buffer_.empty()) {
        std::string command = std::move(buffer_.front());
        buffer_.pop_front();
        transport->write(std::move(command));
    } else if (completed_ && !completed_->done()) {
        completed_->resolve(0);
    }
}

void ResetProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    TcpProtocol::connectionMade(std::move(connection));
    // The timer's callback owns a reference, so the protocol lives until the hold has passed.
    loop_.callLater(hold_, [self = shared_from_this()] { self->startRequestHandler(); });
}

void ResetProtocol::startRequestHandler()
{
    if (transport && transport->isOpen())
        transport->loseConnection();
}

} // namespace dravo::devices::logopak
