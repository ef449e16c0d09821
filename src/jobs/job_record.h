#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "store/schema.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::jobs {

/// The job statuses as stored in `status`. The status services store whatever text a device
/// reports, so a stored status may also be none of these.
namespace job_status {
inline constexpr std::string_view New = "New";           ///< waiting for production
inline constexpr std::string_view Creating = "Creating"; ///< the production task is at work
inline constexpr std::string_view Ready = "Ready";       ///< produced, no printer: download it
inline constexpr std::string_view Queued = "Queued";     ///< produced, waiting for its printer
inline constexpr std::string_view Downloading = "Downloading";
inline constexpr std::string_view Printing = "Printing";
inline constexpr std::string_view Printed = "Printed";
inline constexpr std::string_view QueuedEsl = "Queued ESL"; ///< waiting for the shelf-label sender
inline constexpr std::string_view DownloadingEsl = "Downloading ESL";
inline constexpr std::string_view SendingEsl = "Sending ESL";
inline constexpr std::string_view DoneEsl = "Done ESL";
inline constexpr std::string_view Email = "Email"; ///< produced; its pages go out by mail
inline constexpr std::string_view Error = "Error"; ///< production failed; `href` names the report
inline constexpr std::string_view Deleted = "Deleted"; ///< held until the purge
inline constexpr std::string_view Purged = "Purged";   ///< blobs gone; the record goes when stored
} // namespace job_status

/// The jobs "/assignJob" sends to a printer. "Queued" is not among them: assigning a queued
/// job only changes its target.
inline constexpr std::array<std::string_view, 4> printableJobs = {
    job_status::Downloading, job_status::Printed, job_status::Printing, job_status::Ready};
/// What "/deleteJobs" removes when asked for printed jobs only.
inline constexpr std::array<std::string_view, 1> printedJobs = {job_status::Printed};
/// The shelf-label jobs still to be sent, in the order in which the device takes them.
inline constexpr std::array<std::string_view, 3> RESTARTABLE_ESL = {
    job_status::QueuedEsl, job_status::DownloadingEsl, job_status::SendingEsl};
/// The printer jobs that a restarting print server takes up again.
inline constexpr std::array<std::string_view, 3> RESTARTABLE_PRINTER = {
    job_status::Queued, job_status::Downloading, job_status::Printing};

/// True when `status` is one of `set`.
template <std::size_t N>
bool isIn(const std::array<std::string_view, N>& set, std::string_view status)
{
    for (std::string_view member : set)
        if (member == status)
            return true;
    return false;
}

/// One print job, keyed by `id` (the key name always equals it). Written only through the job
/// store, which announces every write on the channels of the owner and of the owning group's
/// members.
struct JobQueue : store::Record {
    /// A random UUID in its 36-character text form.
    std::optional<std::string> id;
    /// "/blob/" and `storage`: where the PDF (for a job in "Error", its report) is read. Null
    /// until there is one.
    std::optional<std::string> href;
    /// The title; the PDF's file name in the job lists.
    std::optional<std::string> description;
    /// Pages of the PDF.
    std::optional<std::int64_t> size;
    /// UTC creation time. A record made in memory carries microseconds, one read back from the
    /// store whole seconds.
    std::optional<base::DateTime> timestamp = base::DateTime::now();
    std::optional<std::string> status;
    /// A user id, or a group id: then every member hears of the job.
    std::optional<std::string> owner;
    /// Blob key of the job's data; null for a job submitted as a finished PDF.
    std::optional<std::string> source;
    /// The label design the data is merged into, or "pdf" for a finished PDF.
    std::optional<std::string> format;
    /// Blob key of the PDF, or of the failure report of a job in "Error".
    std::optional<std::string> storage;
    /// The printer id, or the shelf-label target; null for a job that is only downloaded.
    std::optional<std::string> target;
    /// UTC time of the last store, set by every `put`.
    std::optional<base::DateTime> updated = base::DateTime::now();
    /// JSON text handed to the label generator.
    std::optional<std::string> jobParms;
    /// The first page as a "data:image/png;base64," URL.
    std::optional<std::string> preview;
    /// Blob key of the job's metadata blob.
    std::optional<std::string> meta;
    /// Why the job waits at its printer, or why its printer could not print it ("Error"), in
    /// the printer's words. It belongs to the status it came with: the job store clears it when
    /// the status changes without a new one. No column: it is kept in the metadata blob, and
    /// a record read from the store carries it only once `readJobNote` has filled it in
    /// (jobs/job_note.h).
    std::optional<std::string> note;

    /// A job under a fresh id, not yet stored.
    static JobQueue make();

    bool is(std::string_view s) const { return status && *status == s; }

    static const store::Schema<JobQueue>& schema();
};

/// Creates or updates the job table, and moves the notes of an older table into the jobs'
/// metadata.
void createTables(store::Database& db);

/// The push channel of a user or group id: the lower-case hexadecimal HMAC-MD5 of `id` under
/// `user.CHANNEL_NAME_KEY` (a number as its decimal text), or "" when the key is empty, null,
/// false or 0. An installation needs a key of its own: with none, every user shares the
/// channel "". AttributeError when the configuration lacks the key.
std::string getChannelName(const base::Config& config, std::string_view id);

/// True when every character of `s` (UTF-8) is plain ASCII.
bool isascii(std::string_view s);

} // namespace dravo::jobs
