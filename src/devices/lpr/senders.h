#pragma once

#include "devices/controllable_factory.h"
#include "devices/lpr/job_sender.h"
#include "devices/timeout_lock.h"
#include "production/label_devices.h"

#include <string>

namespace dravo::devices::lpr {

/// A printer that gets each label on a TCP connection of its own, one label at a time: nothing
/// is open between jobs, and a start after a stop opens nothing. Jobs never change the
/// device's status; a stop ends the running job as not sent. Subclasses say how a job is
/// spoken (`jobProtocol`) and what the printer receives of a PDF (`pdfToRaw`).
///
/// `printPdf` reads `accessTimeout` and `doneTimeout` of the entry first, waits up to
/// `accessTimeout` seconds for the device (false when another job keeps it longer), then up to
/// `doneTimeout` for the job, which is true only when all of it reached the printer's
/// connection in that time.
class PerJobSender : public ControllableFactory,
                     public production::PdfPrinter,
                     public production::RawConverter {
public:
    explicit PerJobSender(DeviceSetup setup);

    production::PdfPrinter* printer() override { return this; }
    production::RawConverter* rawConverter() override { return this; }
    /// Nothing is open between jobs: the printer counts as reachable unless stopped.
    bool reachable() const override
    {
        const DeviceStatus status = deviceStatus();
        return status != DeviceStatus::Stopping && status != DeviceStatus::Stopped;
    }

    /// Throws ValueError when the conversion gives no data: an empty job is never sent.
    bool printPdf(const std::string& pdf) override;

protected:
    virtual JobSender::MakeProtocol jobProtocol(std::string raw) = 0;

    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override
    {
        return std::nullopt;
    }
    void connected(const std::shared_ptr<net::TcpProtocol>&) override {}
    void errorConnect(std::exception_ptr) override {}
    void connectionLost() override {}
    void cleanup() override { sender_.cancel(); }

private:
    TimeoutLock accessSem_;
    JobSender sender_;
};

/// The LPR job sender (RFC 1179): each label is one job of a control file and a data file on
/// the queue "labelqueue". Its data file is the label's PDF itself.
class LprFactory : public PerJobSender {
public:
    using PerJobSender::PerJobSender;
    std::string pdfToRaw(const std::string& pdf, const base::Json&) override { return pdf; }

protected:
    JobSender::MakeProtocol jobProtocol(std::string raw) override;
};

/// The raw TCP sender per job: the printer data alone, then the close. It converts nothing
/// itself, so it prints only through a subclass that supplies `pdfToRaw`.
class PrinterFactory2 : public PerJobSender {
public:
    using PerJobSender::PerJobSender;
    std::string pdfToRaw(const std::string&, const base::Json&) override { return {}; }

protected:
    JobSender::MakeProtocol jobProtocol(std::string raw) override;
};

} // namespace dravo::devices::lpr
