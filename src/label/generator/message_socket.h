#pragma once

#include "base/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dravo::label {

/// One end of the stream socket between the label server and a worker process, carrying
/// whole messages: each is its length (eight bytes, little-endian) and then its bytes, so any
/// bytes pass. Owns the descriptor and closes it when destroyed.
///
/// One thread sends and receives at a time; `shutdown` may come from any thread and wakes a
/// thread blocked in `receive`.
class MessageSocket {
public:
    /// Takes over `fd`.
    explicit MessageSocket(int fd) : fd_(fd) {}

    /// A connected pair, both ends closed on exec; the caller hands one on to a child.
    static std::pair<MessageSocket, MessageSocket> pair();

    int fd() const { return fd_.get(); }

    /// Writes one message whole. SystemError when the peer has gone (no SIGPIPE is raised).
    void send(std::string_view message);
    /// Reads one message; nothing when the peer closed its end between messages. SystemError
    /// for a read error or a message cut short.
    std::optional<std::string> receive();
    /// Ends both directions at once; the peer's and our own `receive` see the end.
    void shutdown();

    /// The largest message taken; longer ones are refused as damage.
    static constexpr std::size_t kMaxMessage = std::size_t{1} << 36;

private:
    /// False at an end of stream before any byte of `size`.
    bool readExactly(char* data, std::size_t size);

    base::UniqueFd fd_;
};

} // namespace dravo::label
