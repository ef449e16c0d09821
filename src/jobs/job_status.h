#pragma once

#include "jobs/job_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::jobs {

class JobStore;

/// The results that come with a status change. Each is written only when it holds a value that
/// is not empty (a text) or not 0 (the size): an empty value never overwrites a field.
struct JobChange {
    /// "/blob/" and the PDF's blob key.
    std::optional<std::string> href;
    /// The PDF's blob key.
    std::optional<std::string> storage;
    /// The page count.
    std::optional<std::int64_t> size;
    /// The first page as a data URL.
    std::optional<std::string> preview;
    /// Blob key of the job's metadata.
    std::optional<std::string> meta;
    std::optional<std::string> target;
    /// Why the job waits at its printer or failed there (`JobQueue::note`).
    std::optional<std::string> note;
};

/// Writes the results in `change` into `job`, each only when it holds a value.
void applyJobChange(JobQueue& job, const JobChange& change);

/// Moves job `id` (or `record`, when the caller has loaded it; `id` is then not used) to
/// `newStatus` with the results in `change`, and stores it through the job store, which writes,
/// announces and, for "Queued" and "Queued ESL", delivers it. Any status text is taken, with no
/// test of the move, except that a "Deleted" job never becomes "Creating": a production task
/// that starts after its job was deleted finds nothing to do.
///
/// "Purged" deletes the job's PDF, data and metadata blobs (the data blob only when no design
/// and no other job still names it), clears those fields and removes the record. "Deleted" does
/// the same for a job of a temporary identity, and clears its href and preview, but keeps its
/// record until the purge: a visitor's deleted job frees the visitors' space at once.
///
/// The job as stored, or nothing when there is no such job or it stays "Deleted". Failures
/// reach the caller; blobs deleted before one stay deleted, the record stays unchanged.
std::optional<JobQueue> changeJobStatus(JobStore& jobs, std::string_view id,
                                        std::string_view newStatus, const JobChange& change = {},
                                        std::optional<JobQueue> record = std::nullopt);

} // namespace dravo::jobs
