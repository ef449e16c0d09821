/*
 * Drives a net::EventLoop on the calling thread and supplies a device that records what its peer
 * sends. A test builds a LineDevice from DeviceBench::setup, begins it and then calls runUntil or
 * runFor, since nothing else here runs the loop. The nested Protocol reaches its device through a
 * weak reference, files answers in it and reports a lost connection back to it, while two counters
 * tell tries from successes.
 */
#pragma once

#include "base/config.h"
#include "base/json.h"
#include "devices/controllable_factory.h"
#include "devices/terminator_protocol.h"
#include "net/event_loop.h"
#include "support/eventually.h"

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <netinet/tcp.h>
#include <string>
#include <vector>

namespace dravo::testing {

using namespace std::chrono_literals;

/// Runs `loop` until `done` holds, checked on the loop thread, or `limit` has passed.
inline bool runUntil(net::EventLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = patience)
{
    bool reached = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    // The function reschedules itself by reference, so it must outlive the run. At most one call
    // is pending at a time, and a branch that stops the loop leaves none behind.
    std::function<void()> check = [&] {
        if (done()) {
            reached = true;
            loop.stop();
        } else if (std::chrono::steady_clock::now() > end) {
            loop.stop();
        } else {
            loop.callLater(5ms, check);
        }
    };
    loop.post(check);
    loop.run();
    return reached;
}

inline void runFor(net::EventLoop& loop, std::chrono::milliseconds time)
{
    loop.callLater(time, [&] { loop.stop(); });
    loop.run();
}

/// A line device as the drivers build one: it connects to `printer` at once and keeps the
/// answers its peer sends, stripped, in order.
class LineDevice : public devices::ControllableFactory {
public:
    using ControllableFactory::active;
    using ControllableFactory::ControllableFactory;
    using ControllableFactory::pendingConnect_;
    using ControllableFactory::scheduledReconnect_;

    struct Protocol : devices::TerminatorProtocol {
        using TerminatorProtocol::TerminatorProtocol;
        void terminatorFound() override
        {
            // Leading carriage returns are dropped: "\rOK" is kept as "OK".
            if (auto owner = std::static_pointer_cast<LineDevice>(device()))
                owner->answers.push_back(data.substr(data.find_first_not_of('\r')));
            data.clear();
        }
        void connectionLost(const std::string& reason) override
        {
            TerminatorProtocol::connectionLost(reason);
            // The base class goes first; the device is told only while it exists and wasCurrent()
            // holds.
            if (auto owner = device(); owner && wasCurrent())
                owner->connectionLost();
        }
    };

    void begin() override { doConnect(); }

    std::vector<std::string> answers;
    // Grows with every connect(), so it can run ahead of `connections`, which counts successes.
    int attempts = 0;
    int connections = 0;

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override
    {
        ++attempts;
        // The weak reference keeps a protocol from prolonging the device's life.
        return connectTo("printer",
                         [weak = weak_from_this()] { return std::make_shared<Protocol>(weak); });
    }
    void connected(const std::shared_ptr<net::TcpProtocol>& protocol) override
    {
        ++connections;
        ControllableFactory::connected(protocol);
    }
};

/// A device setup for `entry` (JSON text) on `loop`.
struct DeviceBench {
    net::EventLoop loop;
    base::Config config{base::Json::object()};

    devices::DeviceSetup setup(const std::string& entry, std::string name = "line1")
    {
        return devices::DeviceSetup{loop, config, base::parseJson(entry), nullptr, std::move(name)};
    }
};

} // namespace dravo::testing
