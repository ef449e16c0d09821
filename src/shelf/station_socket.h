#pragma once

#include "base/unique_fd.h"

#include <chrono>
#include <string>
#include <string_view>

namespace dravo::shelf {

/// One blocking TCP connection of the controller or the station simulator. Sends never raise
/// SIGPIPE; a peer that went away is a SystemError.
class StationSocket {
public:
    /// Connects to `port` of 127.0.0.1. SystemError when nothing listens there.
    static StationSocket connectLocal(int port);

    explicit StationSocket(int fd) : fd_(fd) {}
    StationSocket(StationSocket&& other) noexcept = default;
    StationSocket& operator=(StationSocket&&) = delete;

    /// The time-out of every later send and receive; one that runs out is a SystemError.
    void setTimeout(std::chrono::seconds timeout);
    /// Sends all of `data`, in as many calls as it takes.
    void sendAll(std::string_view data);
    /// One receive of at most `most` bytes; empty once the peer has closed.
    std::string receiveSome(std::size_t most);
    /// Exactly `count` bytes, in as many receives as it takes. SystemError when the peer closes
    /// first.
    std::string receiveExact(std::size_t count);
    /// Up to `count` bytes: fewer only when the peer closed on the way.
    std::string receiveUpTo(std::size_t count);

private:
    base::UniqueFd fd_;
};

/// A listening IPv4 socket on every local interface, with SO_REUSEADDR and a backlog of 1.
class StationListener {
public:
    /// SystemError when the port cannot be had. Port 0 takes a free one.
    explicit StationListener(int port);

    int port() const { return port_; }
    /// Waits without a limit for one connection.
    StationSocket accept();

private:
    base::UniqueFd fd_;
    int port_ = 0;
};

} // namespace dravo::shelf
