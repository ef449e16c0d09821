/*
 * Provides loopback sockets for tests: ports to listen on, a port kept busy, and a blocking client
 * that works on raw bytes. The client's reads share one buffer: `fill` appends what arrives, and
 * the reading methods take their part from the front and leave the rest for the next call. A
 * receive time-out keeps a silent peer from blocking a read for good.
 */
#include "loopback.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <utility>

namespace dravo::testing {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool connectTo(int fd, std::uint16_t port)
{
    const sockaddr_in address = loopbackAddress(port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

base::UniqueFd bindLoopback(std::uint16_t port)
{
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(port);
    // A failed socket call is caught here too, since setsockopt on an invalid descriptor merely
    // returns an error.
    if (!socket ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind on loopback");
    return socket;
}

std::uint16_t boundPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no bound port");
    return ntohs(address.sin_port);
}

std::uint16_t freeLoopbackPort()
{
    // A port the kernel hands out (port 0) comes from the range it also gives every outgoing
    // connection of the machine: between this pick and the test's own bind another program's
    // connection may take it. Ports below that range are only ever taken by whoever names them,
    // so the pick is one of those, free on every interface (servers under test listen on all).
    thread_local std::mt19937 random{std::random_device{}()};
    // Both ends are included; Linux by default hands out ports from 32768 up.
    std::uniform_int_distribution<int> below(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(below(random));
        // Without SO_REUSEADDR, the bind also refuses a port that still has connections winding
        // down. The socket closes at the end of each attempt, which frees the port for the caller.
        const base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (socket &&
            ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return port;
    }
    // After 200 misses, falls back to a port of the kernel's choice.
    return boundPort(bindLoopback().get());
}

// The kernel completes a connection for a listening socket before anyone calls accept, so a
// `HeldPort` counts as accepting.
bool acceptsConnections(std::uint16_t port)
{
    const base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe && connectTo(probe.get(), port);
}

// `socket_` is declared before `port_` and so is bound by the time its port is asked for.
HeldPort::HeldPort() : socket_(bindLoopback()), port_(boundPort(socket_.get()))
{
    if (::listen(socket_.get(), 1) != 0)
        throw std::runtime_error("cannot listen on loopback");
}

RawClient::RawClient(std::uint16_t port, Options options)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int fd = socket_.get();
    if (fd < 0)
        throw std::runtime_error("no socket");
    const auto timeout = options.timeout.count();
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. A time-out of 0
    // would mean waiting without limit.
    timeval tv{static_cast<time_t>(timeout / 1000),
               static_cast<suseconds_t>(timeout % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Sends small pieces at once instead of holding them back to be joined, so a request cut into
    // parts leaves in parts.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Has to come before connect, because the handshake settles the window scale from the buffer
    // size.
    if (options.receiveBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*options.receiveBuffer, sizeof(int));
    if (!connectTo(fd, port))
        throw std::runtime_error("connect failed");
}

void RawClient::send(std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. The kernel may take part of the data, so the loop sends
        // the remainder.
        const ssize_t n = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string RawClient::readUntil(std::string_view marker)
{
    for (;;) {
        // Searches the whole buffer each time, so a marker split across two receives is still
        // found.
        if (const auto at = buffer_.find(marker); at != std::string::npos) {
            std::string out = buffer_.substr(0, at + marker.size());
            buffer_.erase(0, at + marker.size());
            return out;
        }
        // Hands over what came and empties the buffer; the caller can tell this case by the
        // missing marker.
        if (!fill())
            return std::exchange(buffer_, {});
    }
}

std::string RawClient::read(std::size_t size)
{
    while (buffer_.size() < size && fill()) {
    }
    std::string out = buffer_.substr(0, size);
    buffer_.erase(0, out.size());
    return out;
}

std::string RawClient::readAll()
{
    while (fill()) {
    }
    return std::exchange(buffer_, {});
}

// Waits for up to the time-out. A byte that arrives instead is kept in the buffer for the next
// read and gives false, as does a time-out.
bool RawClient::closedByPeer()
{
    char c;
    const ssize_t n = ::recv(socket_.get(), &c, 1, 0);
    if (n > 0)
        buffer_ += c;
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

RawClient::Response RawClient::readResponse(bool head)
{
    Response response;
    response.head = readUntil("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters, with the status at offset 9. A shorter head leaves status 0
    // and an empty body.
    if (response.head.size() < 12)
        return response;
    response.status = std::stoi(response.head.substr(9, 3));
    const auto at = base::toLower(response.head).find("content-length: ");
    // The search text is 16 characters long, so the number starts at `at + 16`, and stoul stops at
    // the line end. Without this header the body stays empty and later bytes remain buffered.
    if (!head && at != std::string::npos)
        response.body = read(std::stoul(response.head.substr(at + 16)));
    return response;
}

bool RawClient::fill()
{
    std::array<char, 65536> chunk;
    const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
    // End of stream, time-out and error all give false, so callers cannot tell them apart here.
    if (n <= 0)
        return false;
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
}

} // namespace dravo::testing
