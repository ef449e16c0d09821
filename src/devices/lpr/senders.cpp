#include "devices/lpr/senders.h"

#include "base/error.h"
#include "devices/lpr/job_protocols.h"
#include "devices/lpr/lpr_job.h"

namespace dravo::devices::lpr {

PerJobSender::PerJobSender(DeviceSetup setup)
    : ControllableFactory(std::move(setup)), sender_(loop_)
{
    quiet_ = true;
}

bool PerJobSender::printPdf(const std::string& pdf)
{
    // Both waits are read before anything is sent, so that a bad entry sends nothing.
    const double accessTimeout = parms().at("accessTimeout").asReal();
    const double doneTimeout = parms().at("doneTimeout").asReal();
    std::string raw = pdfToRaw(pdf, parms());
    if (raw.empty())
        throw base::ValueError(name() + ": the label gives no print data");
    const net::TcpTarget target = createEndpoint("printer");

    const TimeoutLock::Guard guard = accessSem_.acquireTimeout(accessTimeout);
    if (!guard)
        return false; // another job still has the printer
    return sender_.send(target, jobProtocol(std::move(raw)), doneTimeout);
}

JobSender::MakeProtocol LprFactory::jobProtocol(std::string raw)
{
    return
        [commands = lprCommands(raw, drawDataFileNumber())](std::shared_ptr<JobOutcome> outcome) {
            return std::make_shared<SendSequenceProtocol>(std::move(outcome), commands);
        };
}

JobSender::MakeProtocol PrinterFactory2::jobProtocol(std::string raw)
{
    return [raw = std::move(raw), &loop = loop_](std::shared_ptr<JobOutcome> outcome) {
        return std::make_shared<PrinterProtocol2>(std::move(outcome), raw, loop);
    };
}

} // namespace dravo::devices::lpr
