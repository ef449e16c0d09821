#include "devices/lpr/hand_over.h"

#include "devices/lpr/job_sender.h"
#include "net/event_loop.h"

namespace dravo::devices::lpr {

bool queueOnLiveConnection(net::EventLoop& loop,
                           std::function<std::shared_ptr<net::TcpProtocol>()> current,
                           std::string job, double seconds)
{
    auto queued = std::make_shared<JobOutcome>();
    loop.post([queued, current = std::move(current), job = std::move(job)]() mutable {
        const std::shared_ptr<net::TcpProtocol> connection = current();
        // Settled first, so that a caller who has given up already gets no late print.
        const bool open = connection && connection->transport && connection->transport->isOpen();
        if (open && queued->settle(true))
            connection->transport->write(std::move(job));
        queued->settle(false);
    });
    if (const std::optional<bool> answer = queued->waitFor(seconds))
        return *answer;
    return !queued->settle(false) && queued->waitFor(0).value_or(false);
}

} // namespace dravo::devices::lpr
