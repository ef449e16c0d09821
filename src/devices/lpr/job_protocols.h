#pragma once

#include "devices/lpr/job_sender.h"
#include "devices/lpr/lpr_job.h"

#include <string>

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net

namespace dravo::devices::lpr {

/// One LPR job on its own connection: the first command on connecting, each further one on an
/// acknowledgement, and the close after the last. A refusal (an answer that does not begin
/// with a zero byte) closes the connection and fails the job. The job counts as sent when every
/// command reached the socket; the printer's last acknowledgement is not awaited.
class SendSequenceProtocol : public JobProtocol {
public:
    SendSequenceProtocol(std::shared_ptr<JobOutcome> outcome, std::vector<std::string> commands);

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

/// One raw job on its own connection: the data, unchanged, then the close. The job counts as
/// sent as soon as all its bytes reached the socket. The sending side is then shut down while
/// what the printer sends is still read (logged and dropped) for a few seconds: closing a
/// socket with unread input resets it, and the reset can cost the printer the label.
class PrinterProtocol2 : public JobProtocol, public std::enable_shared_from_this<PrinterProtocol2> {
public:
    PrinterProtocol2(std::shared_ptr<JobOutcome> outcome, std::string raw, net::EventLoop& loop);
    ~PrinterProtocol2() override;

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    void dataReceived(std::string_view data) override;
    void connectionLost(const std::string& reason) override;
    void settleLate() override;

private:
    /// Waits for the socket to take the last byte, then ends the sending side.
    void finishWhenFlushed();

    std::string raw_;
    bool written_ = false;
    net::EventLoop& loop_;
    std::shared_ptr<net::TimerHandle> timer_;
};

} // namespace dravo::devices::lpr
