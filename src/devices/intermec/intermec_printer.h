#pragma once

#include "devices/controllable_factory.h"
#include "production/producer.h"

#include <functional>
#include <memory>

namespace dravo::production {
class MasterLabels;
class MasterPreProduction;
} // namespace dravo::production
namespace dravo::store {
class MemoryCache;
}

namespace dravo::devices::intermec {

/// What an Intermec device needs of its server to produce labels from its master. All of it
/// must outlive the device.
struct ProductionSources {
    production::MasterLabels& masters;
    production::MasterPreProduction& preProduction;
    store::MemoryCache& cache;
    /// The page converter of each new producer; the in-process one when empty.
    std::function<production::PageConverter()> makeConverter;
};

struct LineProduction;

/// An Intermec label printer on one standing TCP connection to the entry's `printer`, following
/// the master label named by `master`.
///
/// Every connection first gets the program file `pgm`, read anew each time, and a producer of
/// its own for the master. Each change of the stored master (and each tick of `intervall`)
/// then brings one batch frame: "{STOP}", the entry's and the label type's `printerParms`, LF,
/// the length of the run-length image, LF, the label count, LF, and the image; a master without
/// a label size brings "{STOP}" alone. Changes that arrive while a batch is being made are
/// dropped; any line from the printer lets the next one through.
///
/// Each attempt has `reconnectDelay` seconds, and the next follows `reconnectDelay` seconds
/// after a failed one or a loss, silently. A loss publishes {"_status": "Disconnected"} on the
/// channel of `master` and ends the connection's producer. The device prints no jobs.
class PrinterFactory : public ControllableFactory {
public:
    /// Throws KeyError naming the first key of the entry that is missing.
    PrinterFactory(DeviceSetup setup, ProductionSources sources);
    ~PrinterFactory() override;

    void begin() override { doConnect(); }

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override;
    /// Runs only for a connection whose set-up, the program download included, succeeded; a
    /// failed one leaves the connect timer to end it.
    void connected(const std::shared_ptr<net::TcpProtocol>& protocol) override;
    /// Refusals and time-outs are consumed: the connect timer brings the next attempt.
    void errorConnect(std::exception_ptr) override {}

private:
    std::shared_ptr<LineProduction> production_;
};

} // namespace dravo::devices::intermec
