#pragma once

#include "net/tcp_client.h"

#include <functional>
#include <memory>
#include <string>

namespace dravo::net {
class EventLoop;
}

namespace dravo::devices::lpr {

/// Hands `job` to the connection that `current` names on the loop thread (it runs there), behind
/// whatever that connection has queued already, and answers whether the loop found it open and
/// queued the job there. No connection, or one that has dropped meanwhile, gets nothing, and
/// the answer is false: the job is not lost silently. Waits at most `seconds` for the loop;
/// never call it on the loop thread.
bool queueOnLiveConnection(net::EventLoop& loop,
                           std::function<std::shared_ptr<net::TcpProtocol>()> current,
                           std::string job, double seconds = 30);

} // namespace dravo::devices::lpr
