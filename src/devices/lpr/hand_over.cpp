#include "devices/lpr/hand_over.h"

#include "devices/lpr/job_sender.h"
#include "net/event_loop.h"

namespace dravo::devices::lpr {

bool queueOnLiveConnection(net::EventLoop& loop, std::shared_ptr<net::TcpProtocol> connection,
                           std::string job, double seconds)
{
    if (!connection)
        return false;
    auto queued = std::make_shared<JobOutcome>();
    loop.post([queued, connection = std::move(connection), job = std::move(job)]() mutable {
        // Settled first, so that a caller who has given up already gets no late print.
        const bool open = connection->transport && connection->transport->isOpen();
        if (open && queued->settle(true))
            connection->transport->write(std::move(job));
        queued->settle(false);
    });
    if (const std::optional<bool> answer = queued->waitFor(seconds))
        return *answer;
    return !queued->settle(false) && queued->waitFor(0).value_or(false);
}

} // namespace dravo::devices::lpr
