#pragma once

#include "base/json.h"
#include "jobs/job_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dravo::jobs {

/// What delivery needs to know of a job's printer.
struct PrinterAddress {
    /// "printserver", "localprinter", "eprint", or another kind that gets no delivery.
    std::optional<std::string> deviceType;
    /// For "eprint", the mail address that receives the printer's jobs.
    std::optional<std::string> deviceAddress;
};

/// Finds a job's printer by its id. The printer records provide it.
class PrinterLookup {
public:
    virtual ~PrinterLookup() = default;
    /// The printer whose id is `id`, or nothing when there is none. Called on the thread that
    /// stores a job, while the job store holds no lock.
    virtual std::optional<PrinterAddress> findPrinter(const std::string& id) const = 0;
};

/// Where a produced job goes: the status it takes and its target.
struct Destination {
    std::string_view status;
    std::optional<std::string> target;
};

/// The destination of a produced job, from the type of its labels (the job metadata's "type")
/// and the job as it stands: "Queued ESL" for shelf labels (to its target, else its owner),
/// "Email" for a mailed job, "Queued" for a job with a printer, "Ready" otherwise.
Destination destinationOf(const base::JsonObject& jobMeta, const JobQueue& job);

/// The ways in which a stored job is handed on.
namespace delivery {
/// Published on the channel named by the printer id, where the print server listens.
struct PrintServer {};
/// Printed by the local printer device, on the storing thread.
struct LocalPrinter {};
/// Mailed to the e-mail printer's address.
struct MailPrinter {
    PrinterAddress printer;
};
/// Published on the target's channel, and the local shelf-label device is woken.
struct ShelfLabels {};
/// "Queued" for a printer that is unknown or of a kind that takes no delivery: the job waits
/// until its printer registers, or a print server asks for its restart list.
struct Waits {};
/// Nothing to hand on: not queued, or no target.
struct None {};
} // namespace delivery

using Delivery = std::variant<delivery::None, delivery::PrintServer, delivery::LocalPrinter,
                              delivery::MailPrinter, delivery::ShelfLabels, delivery::Waits>;

/// How job `job`, as it is being stored, is handed on: a "Queued" job with a target by the kind
/// of its printer, a "Queued ESL" job with a target to its shelf labels. The one place that
/// decides it; the printer is looked up only for a "Queued" job.
Delivery deliveryOf(const JobQueue& job, const PrinterLookup& printers);

} // namespace dravo::jobs
