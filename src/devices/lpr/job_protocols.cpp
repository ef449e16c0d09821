#include "devices/lpr/job_protocols.h"

#include "base/log.h"
#include "net/event_loop.h"

#include <chrono>
#include <sys/socket.h>

namespace dravo::devices::lpr {

namespace {

base::Logger& log()
{
    return base::logger("lpr");
}

constexpr auto kFlushPoll = std::chrono::milliseconds(2);
// How long the printer's answers are read after the job before the connection is closed.
constexpr auto kDrain = std::chrono::seconds(5);

} // namespace

SendSequenceProtocol::SendSequenceProtocol(std::shared_ptr<JobOutcome> outcome,
                                           std::vector<std::string> commands)
    : JobProtocol(std::move(outcome)), sequence_(std::move(commands))
{
}

void SendSequenceProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    JobProtocol::connectionMade(std::move(connection));
    transport->write(std::string(sequence_.start()));
}

void SendSequenceProtocol::dataReceived(std::string_view data)
{
    if (const std::optional<std::string_view> next = sequence_.answer(data))
        transport->write(std::string(*next));
    else if (sequence_.refused())
        cancel();
    else
        transport->loseConnection();
}

void SendSequenceProtocol::connectionLost(const std::string&)
{
    const bool sent = this->sent();
    if (!sent)
        log().debug("Only {} commands transmitted", written());
    settle(sent);
}

void SendSequenceProtocol::settleLate()
{
    if (sent()) {
        settle(true);
        transport->loseConnection();
        return;
    }
    log().debug("Only {} commands transmitted", written());
    cancel();
}

PrinterProtocol2::PrinterProtocol2(std::shared_ptr<JobOutcome> outcome, std::string raw,
                                   net::EventLoop& loop)
    : JobProtocol(std::move(outcome)), raw_(std::move(raw)), loop_(loop)
{
}

PrinterProtocol2::~PrinterProtocol2()
{
    if (timer_)
        timer_->cancel();
}

void PrinterProtocol2::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    JobProtocol::connectionMade(std::move(connection));
    transport->write(std::move(raw_));
    written_ = true;
    finishWhenFlushed();
}

void PrinterProtocol2::finishWhenFlushed()
{
    if (!transport->isOpen())
        return;
    std::weak_ptr<PrinterProtocol2> weak = shared_from_this();
    if (transport->pendingBytes() > 0) {
        timer_ = loop_.callLater(kFlushPoll, [weak] {
            if (auto self = weak.lock())
                self->finishWhenFlushed();
        });
        return;
    }
    settle(true);
    ::shutdown(transport->nativeHandle(), SHUT_WR);
    timer_ = loop_.callLater(kDrain, [weak] {
        if (auto self = weak.lock(); self && self->transport->isOpen())
            self->transport->loseConnection();
    });
}

void PrinterProtocol2::dataReceived(std::string_view data)
{
    log().debug("Data received {}", data);
}

void PrinterProtocol2::connectionLost(const std::string& reason)
{
    if (timer_)
        timer_->cancel();
    log().error("Connection lost {}", reason);
    settle(written_ && flushed());
}

void PrinterProtocol2::settleLate()
{
    if (written_ && flushed())
        settle(true);
    else
        cancel();
}

} // namespace dravo::devices::lpr
