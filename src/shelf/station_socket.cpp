/*
 * Wraps IPv4 TCP sockets so that callers see whole transfers or a thrown base::SystemError instead
 * of errno values and partial counts. One side connects to the loopback address and the other
 * binds, listens and accepts; both end up holding a StationSocket that owns its descriptor. The
 * receive calls build on each other: receiveExact checks the length that receiveUpTo collected,
 * and receiveUpTo loops over receiveSome. Failures go through one helper that reads errno, so it
 * has to be called right after the failing system call.
 */
#include "shelf/station_socket.h"

#include "base/error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo::shelf {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    // Kept before the message is built, because the string work may change errno.
    const int error = errno;
    // A blocking send or receive whose SO_SNDTIMEO or SO_RCVTIMEO runs out reports one of these
    // two values.
    if (error == EAGAIN || error == EWOULDBLOCK)
        throw base::SystemError(what + ": timed out");
    throw base::SystemError(what + ": " + std::strerror(error));
}

} // namespace

StationSocket StationSocket::connectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    // The descriptor gets its owner before the connect, so the throw below does not leave it
    // without one.
    StationSocket socket(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connecting to port " + std::to_string(port));
    return socket;
}

void StationSocket::setTimeout(std::chrono::seconds timeout)
{
    // The microseconds stay 0, so the limit is in whole seconds. A timeout of 0 means no limit at
    // all to the kernel.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count());
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        fail("setting the time-out");
}

void StationSocket::sendAll(std::string_view data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd_.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("sending");
        // The kernel may take less than offered: if it takes 4 of 10 bytes, the next call starts
        // at offset 4 with 6 left.
        sent += static_cast<std::size_t>(n);
    }
}

std::string StationSocket::receiveSome(std::size_t most)
{
    std::string data(most, '\0');
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), data.data(), most, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("receiving");
        // Cuts the buffer to what came. A closed peer gives 0 and so an empty string, which
        // receiveUpTo takes as the end.
        data.resize(static_cast<std::size_t>(n));
        return data;
    }
}

std::string StationSocket::receiveUpTo(std::size_t count)
{
    std::string data;
    while (data.size() < count) {
        // Asks just for the missing bytes, so whatever follows the first `count` stays in the
        // socket for the next receive.
        const std::string part = receiveSome(count - data.size());
        if (part.empty())
            break;
        data += part;
    }
    return data;
}

std::string StationSocket::receiveExact(std::size_t count)
{
    std::string data = receiveUpTo(count);
    if (data.size() < count)
        throw base::SystemError("the connection closed after " + std::to_string(data.size()) +
                                " of " + std::to_string(count) + " bytes");
    return data;
}

StationListener::StationListener(int port)
{
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_)
        fail("socket");
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("binding port " + std::to_string(port));
    // With port 0 the kernel picks the number during bind, so the real one is read back afterwards
    // for port().
    socklen_t length = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::listen(fd_.get(), 1) != 0)
        fail("listening");
}

StationSocket StationListener::accept()
{
    for (;;) {
        const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return StationSocket(fd);
        if (errno != EINTR)
            fail("accepting");
    }
}

} // namespace dravo::shelf
