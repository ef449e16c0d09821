/*
 * Frames messages over a stream socket, which keeps no message boundaries of its own. `send`
 * writes a length header and then the body, and `receive` rebuilds the message through
 * `readExactly`. Both loop because one system call may move fewer bytes than asked.
 */
#include "label/generator/message_socket.h"

#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo::label {

namespace {

// Reads `errno`, so call it straight after the failed system call.
[[noreturn]] void systemFailure(const char* what)
{
    throw base::SystemError(std::string(what) + ": " + std::strerror(errno));
}

/// Large messages are read in chunks of this size, so a damaged length fails at the end of
/// the stream instead of reserving its whole size first.
constexpr std::size_t kReadChunk = std::size_t{16} << 20;

} // namespace

std::pair<MessageSocket, MessageSocket> MessageSocket::pair()
{
    auto [one, other] = base::makeSocketPair("socket pair for a label worker");
    return {MessageSocket(one.release()), MessageSocket(other.release())};
}

void MessageSocket::send(std::string_view message)
{
    char header[8];
    std::uint64_t size = message.size();
    // Lowest byte first: a size of 300 gives 0x2C, 0x01 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<char>(size >> (8 * i));
    const std::string_view parts[] = {{header, sizeof header}, message};
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const ssize_t n = ::send(fd_.get(), part.data(), part.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                systemFailure("sending to a label worker");
            }
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

bool MessageSocket::readExactly(char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd_.get(), data + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            systemFailure("receiving from a label worker");
        }
        // The requested size is never zero here, so 0 means the peer ended the stream.
        if (n == 0) {
            if (done == 0)
                return false;
            throw base::SystemError("a label worker message was cut short");
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> MessageSocket::receive()
{
    char header[8];
    if (!readExactly(header, sizeof header))
        return std::nullopt;
    std::uint64_t size = 0;
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend where `char` is signed
    // and set all higher bits of the size.
    for (int i = 0; i < 8; ++i)
        size |= std::uint64_t{static_cast<unsigned char>(header[i])} << (8 * i);
    if (size > kMaxMessage)
        throw base::SystemError("a label worker message is too long: " + std::to_string(size));
    std::string message;
    // A 40 MiB message grows by 16, 16 and 8 MiB. A zero length skips the loop and returns an
    // empty string, distinct from the nullopt of a closed stream.
    while (message.size() < size) {
        const std::size_t have = message.size();
        const std::size_t chunk = std::min<std::size_t>(kReadChunk, size - have);
        message.resize(have + chunk);
        // False means the stream ended exactly at a chunk boundary, but the header promised more
        // bytes, so this is an error too.
        if (!readExactly(message.data() + have, chunk))
            throw base::SystemError("a label worker message was cut short");
    }
    return message;
}

void MessageSocket::shutdown()
{
    // The descriptor stays open, so its number cannot be reused while another thread is still
    // blocked on it.
    if (fd_)
        ::shutdown(fd_.get(), SHUT_RDWR);
}

} // namespace dravo::label
