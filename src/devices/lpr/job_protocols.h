#pragma once

#include "devices/lpr/job_sender.h"
#include "devices/lpr/lpr_job.h"

#include <string>

namespace dravo::devices::lpr {

/// One LPR job on its own connection: the first command on connecting, each further one on an
/// acknowledgement, and the close after the last. A refusal (an answer that does not begin
/// with a zero byte) closes the connection and fails the job. The job counts as sent when every
/// command reached the socket; the printer's last acknowledgement is not awaited.
class LprProtocol : public JobProtocol {
public:
    LprProtocol(std::shared_ptr<JobOutcome> outcome, std::vector<std::string> commands);

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void dataReceived(std::string_view data) override;
    void connectionLost(const std::string& reason) override;
    void settleLate() override;

    /// Commands handed to the connection so far.
    std::size_t written() const { return sequence_.written(); }

private:
    bool sent() const { return sequence_.complete() && flushed(); }

    SendSequence sequence_;
};

/// One raw job on its own connection: the data, unchanged, then the close. What the printer
/// sends is logged and dropped. The job counts as sent when all its bytes reached the socket.
class RawJobProtocol : public JobProtocol {
public:
    RawJobProtocol(std::shared_ptr<JobOutcome> outcome, std::string raw);

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void dataReceived(std::string_view data) override;
    void connectionLost(const std::string& reason) override;
    void settleLate() override;

private:
    std::string raw_;
    bool written_ = false;
};

} // namespace dravo::devices::lpr
