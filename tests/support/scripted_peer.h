#pragma once

#include "support/eventually.h"
#include "support/loopback.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dravo::testing {

/// A peer on loopback that plays one script per accepted connection on a thread of its own:
/// it can answer in parts, stall, or drop the link. The script gets the connected socket.
class ScriptedPeer {
public:
    using Script = std::function<void(int socket, int index)>;

    explicit ScriptedPeer(Script script, int connections = 1) : script_(std::move(script))
    {
        listener_ = bindLoopback();
        if (::listen(listener_.get(), 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = boundPort(listener_.get());
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                const base::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
                if (!client)
                    return;
                script_(client.get(), i);
                ++played_;
            }
        });
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer()
    {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }

    /// Waits until `count` scripts have ended (a minute at most); what they wrote may be read
    /// once this is true.
    bool waitPlayed(int count) const
    {
        return eventually([&] { return played_ >= count; });
    }

    /// Everything the peer sends until it closes its side.
    static std::string readAll(int socket)
    {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    static void send(int socket, const std::string& data)
    {
        ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    }

private:
    Script script_;
    base::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<int> played_{0};
    std::thread thread_;
};

} // namespace dravo::testing
