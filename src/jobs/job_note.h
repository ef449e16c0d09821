#pragma once

#include "jobs/job_record.h"

#include <optional>
#include <string>

namespace dravo::store {
class BlobStore;
class Database;
} // namespace dravo::store

namespace dravo::jobs {

/// A job's note (`JobQueue::note`) has no column of its own: the job table keeps the columns
/// that other programs and stored files know. It lives in the job's metadata blob, the blob
/// that `meta` names, a JSON object whose member "note" holds the text; a purge deletes that
/// blob with the job's others.

/// The note of `job` as its metadata blob holds it, or nothing: no blob, a blob without a note,
/// or one that is no JSON object (which another program may have stored there).
std::optional<std::string> readJobNote(store::BlobStore& blobs, const JobQueue& job);

/// Makes `job` carry `note` (nothing or "": no note) in a new metadata blob, which keeps the
/// other members of the old one, and points `meta` at it; with no note and nothing else to
/// keep, `meta` is cleared. Sets `job.note` too. Returns the key of the blob that `meta` named
/// before, for the caller to remove once the record is stored, or nothing. A `meta` that names
/// a blob which is no JSON object is left as it is and the note is not kept (logged).
std::optional<std::string> keepJobNote(store::BlobStore& blobs, JobQueue& job,
                                       const std::optional<std::string>& note);

/// Moves the notes of a job table that still has a column "note" (stored by an earlier
/// version) into metadata blobs, and empties the column, which stays. Nothing is lost: a row
/// whose metadata blob cannot take the note keeps it in the column. Runs at start-up, after
/// the tables exist.
void moveNotesIntoMeta(store::Database& db);

} // namespace dravo::jobs
