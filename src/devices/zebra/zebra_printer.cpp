#include "devices/zebra/zebra_printer.h"

#include "base/log.h"
#include "devices/lpr/hand_over.h"
#include "devices/terminator_protocol.h"
#include "devices/zebra/pdf_to_zpl.h"
#include "net/event_loop.h"

namespace dravo::devices::zebra {

namespace {

base::Logger& log()
{
    return base::logger("zebra");
}

/// One connection to the printer: keep-alives while it is up, the device told when it ends.
class PrinterProtocol : public TerminatorProtocol {
public:
    PrinterProtocol(std::weak_ptr<ControllableFactory> device, std::string name,
                    std::chrono::steady_clock::duration keepAlive, net::EventLoop& loop)
        : TerminatorProtocol(std::move(device)), name_(std::move(name)), interval_(keepAlive),
          loop_(loop)
    {
    }

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override
    {
        log().info("{}: Connected", name_);
        TerminatorProtocol::connectionMade(std::move(connection));
        armKeepAlive();
    }

    void connectionLost(const std::string& reason) override
    {
        if (keepAliveTimer_)
            keepAliveTimer_->cancel();
        TerminatorProtocol::connectionLost(reason);
        log().warning("{}: Connection lost", name_);
        transport->abort();
        auto owner = device();
        if (!owner || !wasCurrent())
            return; // a replaced connection leaves the current one alone
        base::JsonObject event;
        event.set("_status", "Disconnected");
        try {
            owner->updateStatus(base::Json(std::move(event)));
        } catch (const std::exception& e) {
            log().error("{}: cannot publish the status: {}", name_, e.what());
        }
        owner->connectionLost();
    }

protected:
    void terminatorFound() override
    {
        log().debug("{}: Received request", name_);
        data.clear();
    }

private:
    void armKeepAlive()
    {
        keepAliveTimer_ = loop_.callLater(
            interval_, [weak = std::weak_ptr<PrinterProtocol>(
                            std::static_pointer_cast<PrinterProtocol>(shared_from_this()))] {
                if (auto self = weak.lock())
                    self->keepAlive();
            });
    }
    // Behind any job already queued, never inside one.
    void keepAlive()
    {
        if (!transport || !transport->isOpen())
            return;
        transport->write("^XA^XZ");
        armKeepAlive();
    }

    std::string name_;
    std::chrono::steady_clock::duration interval_;
    net::EventLoop& loop_;
    std::shared_ptr<net::TimerHandle> keepAliveTimer_;
};

} // namespace

PrinterFactory::PrinterFactory(DeviceSetup setup) : ControllableFactory(std::move(setup)) {}

bool PrinterFactory::printPdf(const std::string& pdf)
{
    const double accessTimeout = parms().at("accessTimeout").asReal();
    // The prints of a device are converted one after the other; one that waited too long goes
    // ahead all the same, since it shares no state with the one that holds the lock.
    const TimeoutLock::Guard guard = accessSem_.acquireTimeout(accessTimeout);
    std::string job = pdfToZpl(pdf, parms());
    return lpr::queueOnLiveConnection(
        loop_,
        [weak = weak_from_this()]() -> std::shared_ptr<net::TcpProtocol> {
            auto self = weak.lock();
            return self ? self->protocolInstance : nullptr;
        },
        std::move(job));
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> PrinterFactory::connect()
{
    auto attempt = connectTo("printer", [weak = weak_from_this(), name = name(),
                                         interval = keepAliveInterval_, &loop = loop_] {
        return std::make_shared<PrinterProtocol>(weak, name, interval, loop);
    });
    // The attempt's time limit, which also drives every retry.
    connectTimer_ = loop_.callLater(reconnectDelay(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->connectionLost();
    });
    return attempt;
}

void PrinterFactory::connected(const std::shared_ptr<net::TcpProtocol>& protocol)
{
    if (connectTimer_)
        connectTimer_->cancel();
    ControllableFactory::connected(protocol);
}

std::string ZebraPrinterFactory2::pdfToRaw(const std::string& pdf, const base::Json& parms)
{
    return pdfToZpl(pdf, parms);
}

std::string ZebraLprFactory::pdfToRaw(const std::string& pdf, const base::Json& parms)
{
    return pdfToZpl(pdf, parms);
}

} // namespace dravo::devices::zebra
