/*
 * Gives a job record its fresh identity, its column list and its table, and turns user or group
 * ids into push channel names. The column list in `schema` is what `createTables` builds the table
 * from, so a field without an entry there, such as `note`, gets no column.
 */
#include "jobs/job_record.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "jobs/job_note.h"
#include "store/model.h"

namespace dravo::jobs {

JobQueue JobQueue::make()
{
    JobQueue job;
    job.id = base::uuid4();
    // Copied after `id` is set; the other way round the key name would stay null.
    job.key_name = job.id;
    return job;
}

const store::Schema<JobQueue>& JobQueue::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    using store::NotIndexed;
    // Built once, on the first call, and shared by all later callers; C++ makes that first call
    // safe across threads.
    static const store::Schema<JobQueue> s("JobQueue",
                                           {
                                               {"id", &JobQueue::id},
                                               {"href", &JobQueue::href},
                                               {"description", &JobQueue::description, NotIndexed},
                                               {"size", &JobQueue::size, NotIndexed},
                                               {"timestamp", &JobQueue::timestamp, AutoNowAdd},
                                               {"status", &JobQueue::status},
                                               {"owner", &JobQueue::owner},
                                               {"source", &JobQueue::source},
                                               {"format", &JobQueue::format, NotIndexed},
                                               {"storage", &JobQueue::storage},
                                               {"target", &JobQueue::target},
                                               {"updated", &JobQueue::updated, AutoNow},
                                               {"jobParms", &JobQueue::jobParms, NotIndexed},
                                               {"preview", &JobQueue::preview, NotIndexed},
                                               {"meta", &JobQueue::meta},
                                           });
    return s;
}

void createTables(store::Database& db)
{
    store::createTable(db, JobQueue::schema());
    // Runs second, because it works on the job table that the line above creates or updates.
    moveNotesIntoMeta(db);
}

std::string getChannelName(const base::Config& config, std::string_view id)
{
    const base::Json& key = config.at("user.CHANNEL_NAME_KEY");
    if (!key.truthy())
        return "";
    // Text is taken as it stands, since `toJson` would put quotes into the HMAC key; a number 42
    // becomes "42".
    const std::string keyText = key.isText() ? key.text() : base::toJson(key);
    return base::toHex(base::hmacMd5(keyText, id));
}

bool isascii(std::string_view s)
{
    // Unsigned, because where plain `char` is signed the byte 0xC3 would read as -61 and pass as
    // ASCII. Empty text gives true.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace dravo::jobs
