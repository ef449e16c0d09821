#include "jobs/job_note.h"

#include "base/json.h"
#include "base/log.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/model.h"

namespace dravo::jobs {

namespace {

constexpr std::string_view kNote = "note";

base::Logger& log()
{
    return base::logger("jobqueue");
}

bool nonEmpty(const std::optional<std::string>& s)
{
    return s && !s->empty();
}

/// The metadata blob of `job` as a JSON object: an empty one when the job has none or its blob
/// is gone, nothing when its blob is no JSON object.
std::optional<base::Json> metadataOf(store::BlobStore& blobs, const JobQueue& job)
{
    if (!nonEmpty(job.meta) || !blobs.hasContent(*job.meta))
        return base::Json::object();
    std::optional<std::string> content = blobs.read(*job.meta);
    if (!content)
        return base::Json::object();
    try {
        base::Json meta = base::parseJson(*content);
        if (meta.isObject())
            return meta;
    } catch (const base::ValueError&) {
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> readJobNote(store::BlobStore& blobs, const JobQueue& job)
{
    if (!nonEmpty(job.meta))
        return std::nullopt;
    const std::optional<base::Json> meta = metadataOf(blobs, job);
    const base::Json* note = meta ? meta->find(kNote) : nullptr;
    if (!note || !note->isText() || note->text().empty())
        return std::nullopt;
    return note->text();
}

std::optional<std::string> keepJobNote(store::BlobStore& blobs, JobQueue& job,
                                       const std::optional<std::string>& note)
{
    std::optional<base::Json> meta = metadataOf(blobs, job);
    if (!meta) {
        log().warning("Job {}: its metadata blob {} is not the job store's; the note \"{}\" is "
                      "not kept",
                      job.id.value_or(""), job.meta.value_or(""), note.value_or(""));
        return std::nullopt;
    }
    if (nonEmpty(note))
        (*meta)[kNote] = *note;
    else
        meta->members().erase(kNote);
    job.note = nonEmpty(note) ? note : std::nullopt;
    std::optional<std::string> before = nonEmpty(job.meta) ? job.meta : std::nullopt;
    if (meta->size() == 0)
        job.meta.reset();
    else
        job.meta = blobs.add(base::toJson(*meta), "application/json", "meta.json");
    return before;
}

void moveNotesIntoMeta(store::Database& db)
{
    struct Noted {
        JobQueue job;
        std::string note;
    };
    std::vector<Noted> noted;
    {
        store::DbAccess access(db, store::Access::read);
        store::Statement column(
            access, "select count(*) from pragma_table_info('JobQueue') where name = 'note'");
        if (!column.step() || column.columnBytes(0) == "0")
            return;
        store::Statement rows(access, "select key_name, id, meta, note from JobQueue where note "
                                      "is not null and note != ''");
        while (rows.step()) {
            Noted n;
            n.job.key_name = std::string(rows.columnBytes(0));
            if (!rows.columnIsNull(1))
                n.job.id = std::string(rows.columnBytes(1));
            if (!rows.columnIsNull(2))
                n.job.meta = std::string(rows.columnBytes(2));
            n.note = std::string(rows.columnBytes(3));
            noted.push_back(std::move(n));
        }
    }
    if (noted.empty())
        return;
    store::BlobStore blobs(db);
    blobs.createTables();
    store::DbAccess access(db);
    for (Noted& n : noted) {
        const std::optional<std::string> before = n.job.meta;
        keepJobNote(blobs, n.job, n.note);
        if (n.job.meta == before)
            continue; // kept in the column
        store::Statement move(access,
                              "update JobQueue set meta = ?, note = null where key_name = ?");
        move.bind(1, store::Value(n.job.meta)).bind(2, store::Value(n.job.key_name));
        move.run();
        if (before)
            blobs.remove(*before);
    }
    log().info("Moved the notes of {} job(s) into their metadata", noted.size());
}

} // namespace dravo::jobs
