#pragma once

#include "devices/controllable_factory.h"
#include "devices/lpr/senders.h"
#include "devices/timeout_lock.h"
#include "production/label_devices.h"

#include <chrono>
#include <string>

namespace dravo::devices::zebra {

/// A ZPL printer on one standing TCP connection to the entry's `printer`. Each attempt has
/// `reconnectDelay` seconds; after a failed attempt or a loss the next follows `reconnectDelay`
/// seconds later, so an unreachable printer is tried every 2 × `reconnectDelay`, silently. While
/// connected an empty format ("^XA^XZ") goes out every minute, in the same ordered queue as
/// the jobs; a loss publishes {"_status": "Disconnected"} on the channel of the entry's
/// `master`. Lines the printer sends are logged and dropped.
///
/// `printPdf` converts the label to ZPL on the caller's thread, after waiting up to
/// `accessTimeout` seconds for the device (a print that waits longer goes ahead: it shares
/// nothing), and is true only when the loop found the connection open and queued the job.
class PrinterFactory : public ControllableFactory, public production::PdfPrinter {
public:
    explicit PrinterFactory(DeviceSetup setup);

    void begin() override { doConnect(); }
    production::PdfPrinter* printer() override { return this; }
    bool printPdf(const std::string& pdf) override;

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override;
    void connected(const std::shared_ptr<net::TcpProtocol>& protocol) override;
    void errorConnect(std::exception_ptr) override {}

    /// Between two keep-alives; a minute.
    std::chrono::steady_clock::duration keepAliveInterval_ = std::chrono::seconds(60);

private:
    TimeoutLock accessSem_;
};

/// The raw TCP sender per job, speaking ZPL.
class ZebraPrinterFactory2 : public lpr::PrinterFactory2 {
public:
    using PrinterFactory2::PrinterFactory2;
    std::string pdfToRaw(const std::string& pdf, const base::Json& parms) override;
};

/// The LPR job sender, speaking ZPL.
class ZebraLprFactory : public lpr::LprFactory {
public:
    using LprFactory::LprFactory;
    std::string pdfToRaw(const std::string& pdf, const base::Json& parms) override;
};

} // namespace dravo::devices::zebra
