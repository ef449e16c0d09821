#pragma once

#include "base/json.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::production {

/// A configured device's way to print a label PDF. `printPdf` blocks until the device has
/// taken the label or given up, so it is called on a request or worker thread, never on the
/// event loop's; the device serialises its own calls.
class PdfPrinter {
public:
    virtual ~PdfPrinter() = default;
    /// Sends one label PDF; false when the device could not take it (no connection, time-out).
    /// Errors of conversion or transfer are thrown.
    virtual bool printPdf(const std::string& pdf) = 0;
};

/// A configured device's way to turn a label PDF into the data its printer receives.
class RawConverter {
public:
    virtual ~RawConverter() = default;
    /// The printer data for `pdf`, converted with the device's entry `parms`.
    virtual std::string pdfToRaw(const std::string& pdf, const base::Json& parms) = 0;
};

/// A device of `interfaces.devices` as label output reaches it: each ability it lacks is null.
class LabelDevice {
public:
    virtual ~LabelDevice() = default;
    virtual PdfPrinter* printer() { return nullptr; }
    virtual RawConverter* rawConverter() { return nullptr; }
    /// The device's configuration entry, handed to `pdfToRaw`.
    virtual const base::Json& parms() const = 0;
    /// Whether a label sent now can reach the printer: its connection is up, or the device
    /// opens one for each label and runs. Any thread may ask.
    virtual bool reachable() const { return true; }
};

/// The label devices of one server by configured name. A device driver enters its device when
/// it starts and removes it when it stops; printing holds a device for the length of one call.
class LabelDevices {
public:
    void add(const std::string& name, std::shared_ptr<LabelDevice> device);
    void remove(const std::string& name);
    /// The names of the devices that can print a label PDF, in name order.
    std::vector<std::string> printerNames() const;
    /// The names of those of them that are reachable now, in name order.
    std::vector<std::string> reachablePrinterNames() const;
    /// The device entered under `name`, or null.
    std::shared_ptr<LabelDevice> find(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LabelDevice>, std::less<>> devices_;
};

} // namespace dravo::production
