#include "devices/terminator_protocol.h"

#include "base/log.h"
#include "devices/controllable_factory.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace dravo::devices {

namespace {

base::Logger& log()
{
    return base::logger("control");
}

bool setOption(int socket, int level, int option, int value)
{
    return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

} // namespace

void TerminatorProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    TcpProtocol::connectionMade(std::move(connection));
    if (auto owner = device())
        owner->protocolInstance = shared_from_this();
    data.clear();
    setKeepAlive();
}

void TerminatorProtocol::setKeepAlive()
{
    const int socket = transport->nativeHandle();
    if (!setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1))
        throw std::system_error(errno, std::generic_category(), "switching on keep-alive");
    // Probes after one second of silence, one a second, five unanswered end the connection.
    if (setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, 1) &&
        setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, 1) &&
        setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, 5))
        return;
    // A stack without the per-socket timings gets the coarser ones it offers.
    if (!setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, 5) ||
        !setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, 1))
        throw std::system_error(errno, std::generic_category(), "setting keep-alive timings");
}

void TerminatorProtocol::dataReceived(std::string_view chunk)
{
    std::size_t start = 0;
    for (auto pos = chunk.find(terminator_, start); pos != std::string_view::npos;
         pos = chunk.find(terminator_, start)) {
        collectIncomingData(chunk.substr(start, pos - start));
        terminatorFound();
        if (!transport->isOpen())
            return; // the hook closed the connection: the rest of the chunk is not for it
        collectIncomingData(chunk.substr(pos, 1));
        start = pos + 1;
    }
    collectIncomingData(chunk.substr(start));
    if (data.size() > kBufferLimit) {
        log().error("Dropping a connection that sent {} bytes without an answer", data.size());
        transport->abort();
    }
}

void TerminatorProtocol::connectionLost(const std::string&)
{
    wasCurrent_ = false;
    if (auto owner = device(); owner && owner->protocolInstance.get() == this) {
        owner->protocolInstance = nullptr;
        wasCurrent_ = true;
    }
}

} // namespace dravo::devices
