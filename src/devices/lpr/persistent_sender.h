#pragma once

#include "devices/controllable_factory.h"
#include "devices/timeout_lock.h"
#include "production/label_devices.h"

#include <string>

namespace dravo::devices::lpr {

/// The persistent raw TCP sender: one connection to the entry's `printer`, opened when the
/// device starts and opened again `reconnectDelay` seconds after a loss; "Active" while it is
/// up. A label is converted with `pdfToRaw` on the caller's thread and written on the
/// connection unchanged; `printPdf` waits up to `accessTimeout` seconds for the device and is
/// true only when the loop found the connection open and queued the job there. What the
/// printer sends is logged and dropped.
class PrinterFactory3 : public ControllableFactory,
                        public production::PdfPrinter,
                        public production::RawConverter {
public:
    explicit PrinterFactory3(DeviceSetup setup);

    void begin() override { doConnect(); }
    production::PdfPrinter* printer() override { return this; }
    production::RawConverter* rawConverter() override { return this; }

    /// Throws ValueError when the conversion gives no data.
    bool printPdf(const std::string& pdf) override;
    /// No conversion of its own: a subclass supplies it.
    std::string pdfToRaw(const std::string&, const base::Json&) override { return {}; }

    void connectionLost() override;

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override;
    void connected(const std::shared_ptr<net::TcpProtocol>& protocol) override;
    void errorConnect(std::exception_ptr failure) override;

private:
    TimeoutLock accessSem_;
};

} // namespace dravo::devices::lpr
