#pragma once

#include "net/tcp_client.h"

#include <memory>
#include <string>

namespace dravo::net {
class EventLoop;
}

namespace dravo::devices::lpr {

/// Hands `job` to `connection` on the loop thread, behind whatever it has queued already, and
/// answers whether the loop found the connection open and queued the job there. A connection
/// that has dropped meanwhile gets nothing, and the answer is false: the job is not lost
/// silently. Waits at most `seconds` for the loop; never call it on the loop thread.
bool queueOnLiveConnection(net::EventLoop& loop, std::shared_ptr<net::TcpProtocol> connection,
                           std::string job, double seconds = 30);

} // namespace dravo::devices::lpr
