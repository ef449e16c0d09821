#include "devices/lpr/persistent_sender.h"

#include "base/error.h"
#include "base/log.h"
#include "devices/lpr/hand_over.h"

namespace dravo::devices::lpr {

namespace {

base::Logger& log()
{
    return base::logger("lpr");
}

/// One connection of the persistent sender. Its events reach the device only while it is the
/// device's current connection.
class PrinterProtocol3 : public net::TcpProtocol,
                         public std::enable_shared_from_this<PrinterProtocol3> {
public:
    explicit PrinterProtocol3(std::weak_ptr<ControllableFactory> device)
        : device_(std::move(device))
    {
    }

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override
    {
        TcpProtocol::connectionMade(std::move(connection));
        if (auto device = device_.lock())
            device->protocolInstance = shared_from_this();
    }
    void dataReceived(std::string_view data) override { log().debug("Data received {}", data); }
    void connectionLost(const std::string&) override
    {
        log().error("Connection lost");
        transport->abort();
        auto device = device_.lock();
        if (!device || device->protocolInstance.get() != this)
            return;
        device->protocolInstance.reset();
        device->connectionLost();
    }

private:
    std::weak_ptr<ControllableFactory> device_;
};

} // namespace

PrinterFactory3::PrinterFactory3(DeviceSetup setup) : ControllableFactory(std::move(setup))
{
    quiet_ = true;
}

bool PrinterFactory3::printPdf(const std::string& pdf)
{
    const double accessTimeout = parms().at("accessTimeout").asReal();
    const TimeoutLock::Guard guard = accessSem_.acquireTimeout(accessTimeout);
    if (!guard)
        return false;
    std::string raw = pdfToRaw(pdf, parms());
    if (raw.empty())
        throw base::ValueError(name() + ": the label gives no print data");
    return queueOnLiveConnection(
        loop_,
        [weak = weak_from_this()]() -> std::shared_ptr<net::TcpProtocol> {
            auto self = weak.lock();
            return self ? self->protocolInstance : nullptr;
        },
        std::move(raw));
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> PrinterFactory3::connect()
{
    return connectTo(
        "printer", [weak = weak_from_this()] { return std::make_shared<PrinterProtocol3>(weak); });
}

void PrinterFactory3::connected(const std::shared_ptr<net::TcpProtocol>&)
{
    log().debug("Connected {}", name());
    setStatus(DeviceStatus::Active);
}

void PrinterFactory3::errorConnect(std::exception_ptr failure)
{
    if (deviceStatus() == DeviceStatus::Active) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log().debug("Error connect {} {}", name(), e.what());
        }
    }
    connectionLost();
}

void PrinterFactory3::connectionLost()
{
    if (deviceStatus() == DeviceStatus::Active)
        log().debug("Connection lost {}", name());
    ControllableFactory::connectionLost();
}

} // namespace dravo::devices::lpr
