#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Json;
}
namespace dravo::store {
class Database;
}
namespace dravo::web {
class Services;
}

namespace dravo::jobs {

/// The job statuses a registration sets back to "Queued" and hands out again: a print server
/// or device that comes back after a restart gets the work it had not finished.
inline constexpr std::array<std::string_view, 3> restartableJobs{"Queued", "Downloading",
                                                                 "Printing"};

/// What printer registration needs of the job queue. The job queue implements it and `app/`
/// enters it in the services; a registration calls it on the registering thread.
class PendingJobs {
public:
    virtual ~PendingJobs() = default;

    struct Job {
        std::string id;
        std::optional<std::string> status;
    };

    /// Every job whose `target` is `printerId`, in the store's order (unsorted query).
    virtual std::vector<Job> jobsFor(const std::string& printerId) = 0;
    /// Sets the status of job `jobId` to "Queued" and stores it with `storeJob`, which
    /// publishes it and hands it to its printer by the printer's `deviceType`, unless the job
    /// has left `restartableJobs` or is gone since `jobsFor` read it. Blocks while the job is
    /// delivered; throws what the store or the delivery throws.
    virtual void requeue(const std::string& jobId) = 0;
};

/// One printer as a registering party describes it. `device`, `description` and `deviceType`
/// must be given for a printer that is not registered yet; `deviceAddress` may be missing.
struct PrinterEntry {
    std::optional<std::string> device;
    std::optional<std::string> description;
    std::optional<std::string> deviceType;
    std::optional<std::string> deviceAddress;
};

/// Printer ids with their entries, handled in this order.
using PrinterEntries = std::vector<std::pair<std::string, PrinterEntry>>;

/// The entries of a JSON object of printer id -> {"device", "description", "deviceType",
/// "deviceAddress", ...}, in its order. Other keys are left out, and so is a value that is
/// not text: a new printer without it fails at its registration. ValueError for anything but
/// an object.
PrinterEntries printerEntries(const base::Json& printers);

/// Makes each printer known and restarts its jobs, in the order of `printers`. A printer not
/// yet stored is created from its entry for `owner` (none: nobody); a stored one is left as it
/// is, whatever the entry and the owner say. Then every job of the printer in
/// `restartableJobs` is queued again through `jobs`, on every registration.
///
/// Blocks on the store and on delivery: never call it on the event loop thread or inside a
/// database access block. KeyError, naming the printer and the key, for a new printer whose
/// entry lacks a required key; that and any failure of the store or of `jobs` ends the call
/// at that printer, with the ones before it registered and their jobs restarted.
void RegisterPrinters(store::Database& db, PendingJobs& jobs, const PrinterEntries& printers,
                      const std::optional<std::string>& owner = std::nullopt);

/// `RegisterPrinters` for the printers a device or push client reports as JSON, for nobody,
/// over the services of a server.
void registerReportedPrinters(web::Services& services, const base::Json& printers);

} // namespace dravo::jobs
