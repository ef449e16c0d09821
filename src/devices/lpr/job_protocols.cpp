#include "devices/lpr/job_protocols.h"

#include "base/log.h"

namespace dravo::devices::lpr {

namespace {

base::Logger& log()
{
    return base::logger("lpr");
}

} // namespace

LprProtocol::LprProtocol(std::shared_ptr<JobOutcome> outcome, std::vector<std::string> commands)
    : JobProtocol(std::move(outcome)), sequence_(std::move(commands))
{
}

void LprProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    JobProtocol::connectionMade(std::move(connection));
    transport->write(std::string(sequence_.start()));
}

void LprProtocol::dataReceived(std::string_view data)
{
    if (const std::optional<std::string_view> next = sequence_.answer(data))
        transport->write(std::string(*next));
    else if (sequence_.refused())
        cancel();
    else
        transport->loseConnection();
}

void LprProtocol::connectionLost(const std::string&)
{
    const bool sent = this->sent();
    if (!sent)
        log().debug("Only {} commands transmitted", written());
    settle(sent);
}

void LprProtocol::settleLate()
{
    if (sent()) {
        settle(true);
        transport->loseConnection();
        return;
    }
    log().debug("Only {} commands transmitted", written());
    cancel();
}

RawJobProtocol::RawJobProtocol(std::shared_ptr<JobOutcome> outcome, std::string raw)
    : JobProtocol(std::move(outcome)), raw_(std::move(raw))
{
}

void RawJobProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    JobProtocol::connectionMade(std::move(connection));
    transport->write(std::move(raw_));
    written_ = true;
    transport->loseConnection();
}

void RawJobProtocol::dataReceived(std::string_view data)
{
    log().debug("Data received {}", data);
}

void RawJobProtocol::connectionLost(const std::string& reason)
{
    log().error("Connection lost {}", reason);
    settle(written_ && flushed());
}

void RawJobProtocol::settleLate()
{
    if (written_ && flushed())
        settle(true);
    else
        cancel();
}

} // namespace dravo::devices::lpr
