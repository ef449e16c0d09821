#include "jobs/job_status.h"

#include "designs/identity.h"
#include "jobs/job_store.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

void setText(std::optional<std::string>& field, const std::optional<std::string>& value)
{
    if (value && !value->empty())
        field = value;
}

/// True when a design or another job than `job` still reads its data from blob `key`: a job
/// printed from a stored data file shares that file's blob.
bool sourceInUse(store::Database& db, const JobQueue& job, const std::string& key)
{
    if (store::Query<records::Design>(db).filter("blobKey =", key).get())
        return true;
    return store::Query<JobQueue>(db)
        .filter("source =", key)
        .filter("key_name !=", job.key_name.value_or(""))
        .get()
        .has_value();
}

void purgeBlobs(JobStore& jobs, JobQueue& job)
{
    store::BlobStore& blobs = jobs.blobs();
    if (job.storage && !job.storage->empty()) {
        blobs.remove(*job.storage);
        job.storage.reset();
    }
    if (job.source && !job.source->empty()) {
        if (!sourceInUse(jobs.database(), job, *job.source))
            blobs.remove(*job.source);
        job.source.reset();
    }
    if (job.meta && !job.meta->empty()) {
        blobs.remove(*job.meta);
        job.meta.reset();
    }
}

} // namespace

void applyJobChange(JobQueue& job, const JobChange& change)
{
    setText(job.href, change.href);
    setText(job.storage, change.storage);
    if (change.size && *change.size != 0)
        job.size = change.size;
    setText(job.preview, change.preview);
    setText(job.meta, change.meta);
    setText(job.target, change.target);
    setText(job.note, change.note);
}

std::optional<JobQueue> changeJobStatus(JobStore& jobs, std::string_view id,
                                        std::string_view newStatus, const JobChange& change,
                                        std::optional<JobQueue> record)
{
    return jobs.update(id, std::move(record), [&](JobQueue& job) {
        if (newStatus == job_status::Creating && job.is(job_status::Deleted))
            return false;
        job.status = std::string(newStatus);
        applyJobChange(job, change);
        if (newStatus == job_status::Purged) {
            purgeBlobs(jobs, job);
        } else if (newStatus == job_status::Deleted &&
                   designs::isTmpIdentity(job.owner.value_or(""))) {
            // A visitor's deleted job gives its files and preview back to the visitors' space
            // at once; its record waits for the purge as anybody's does.
            purgeBlobs(jobs, job);
            job.href.reset();
            job.preview.reset();
        }
        return true;
    });
}

} // namespace dravo::jobs
