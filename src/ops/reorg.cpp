#include "ops/reorg.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "ops/reference_sweep.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/services.h"
#include "web/task_queue.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("reorg");
}

constexpr std::size_t kBatch = 500;
constexpr std::chrono::hours kDeletedAge{7 * 24};
constexpr std::chrono::hours kJobAge{30 * 24};

/// The current UTC time less `age`; compared with stored times in their stored text form.
base::DateTime cutOff(std::chrono::hours age)
{
    return base::DateTime(base::DateTime::now().timePoint() - age);
}

/// Handles batches until one is empty or brings no success. Each record is handled on its own:
/// a failure is logged under `failure` and the next record follows.
template <class Record>
void runPass(const char* failure, const std::function<std::vector<Record>()>& fetch,
             const std::function<void(Record&)>& handle)
{
    for (;;) {
        std::vector<Record> batch = fetch();
        std::size_t succeeded = 0;
        for (Record& record : batch) {
            try {
                handle(record);
                ++succeeded;
            } catch (...) {
                log().exception(failure);
            }
        }
        if (succeeded == 0)
            return;
    }
}

/// Whether a design other than `design`, or any job, still names blob `key`.
bool blobInUse(store::Database& db, const records::Design& design, const std::string& key)
{
    if (store::Query<records::Design>(db)
            .filter("blobKey =", key)
            .filter("key_name !=", design.key_name.value_or(""))
            .get())
        return true;
    return store::Query<jobs::JobQueue>(db).filter("source =", key).get().has_value();
}

void purgeDeletedJobs(jobs::JobStore& jobs)
{
    runPass<jobs::JobQueue>(
        "Reorg 1",
        [&] {
            return store::Query<jobs::JobQueue>(jobs.database())
                .filter("updated <", cutOff(kDeletedAge))
                .filter("status =", jobs::job_status::Deleted)
                .fetch(kBatch);
        },
        [&](jobs::JobQueue& job) {
            jobs::changeJobStatus(jobs, job.id.value_or(""), jobs::job_status::Purged, {}, job);
        });
}

void retireOldJobs(jobs::JobStore& jobs)
{
    runPass<jobs::JobQueue>(
        "Reorg 2",
        [&] {
            return store::Query<jobs::JobQueue>(jobs.database())
                .filter("updated <", cutOff(kJobAge))
                .fetch(kBatch);
        },
        [&](jobs::JobQueue& job) {
            const std::string_view next = job.is(jobs::job_status::Deleted)
                                              ? jobs::job_status::Purged
                                              : jobs::job_status::Deleted;
            jobs::changeJobStatus(jobs, job.id.value_or(""), next, {}, job);
        });
}

void purgeDeletedDesigns(store::Database& db, store::BlobStore& blobs)
{
    runPass<records::Design>(
        "Reorg 3",
        [&] {
            return store::Query<records::Design>(db)
                .filter("status =", records::design_status::Deleted)
                .filter("timestamp <", cutOff(kDeletedAge))
                .fetch(kBatch);
        },
        [&](records::Design& design) {
            const std::string key = design.blobKey.value_or("");
            if (!key.empty() && !blobInUse(db, design, key))
                blobs.remove(key);
            store::remove(db, design);
        });
}

/// The sweep's view of the server's own store. Listings read only the columns they need, so
/// that neither previews nor contents are loaded for every record.
class ServerSweepStore : public SweepStore {
public:
    ServerSweepStore(store::Database& db, store::BlobStore& blobs) : db_(db), blobs_(blobs) {}

    std::vector<SweptDesign> designs() override
    {
        std::vector<SweptDesign> list;
        store::DbAccess access(db_);
        store::Statement st(access, "select key_name, owner, parentDesign, isParent, blobKey "
                                    "from Design");
        while (st.step())
            list.push_back(SweptDesign{.id = std::string(st.columnBytes(0)),
                                       .owner = std::string(st.columnBytes(1)),
                                       .parentDesign = std::string(st.columnBytes(2)),
                                       .isParent = st.columnBytes(3) == "1",
                                       .blobKey = std::string(st.columnBytes(4))});
        return list;
    }

    std::vector<std::string> userIds() override { return column("select id from User"); }

    std::optional<SweptDesign> design(const std::string& id) override
    {
        std::optional<records::Design> d = store::getByKeyName<records::Design>(db_, id);
        if (!d)
            return std::nullopt;
        return SweptDesign{.id = id,
                           .owner = d->owner.value_or(""),
                           .parentDesign = d->parentDesign.value_or(""),
                           .isParent = d->isParent.value_or(false),
                           .code = d->code.value_or(""),
                           .blobKey = d->blobKey.value_or("")};
    }

    std::vector<std::string> childrenOf(const std::string& id) override
    {
        std::vector<std::string> ids;
        store::DbAccess access(db_);
        store::Statement st(access, "select key_name from Design where parentDesign = ?");
        st.bind(1, id);
        while (st.step())
            ids.emplace_back(st.columnBytes(0));
        return ids;
    }

    std::vector<JobBlobs> jobs() override
    {
        std::vector<JobBlobs> list;
        store::DbAccess access(db_);
        store::Statement st(access, "select source, href, meta from JobQueue");
        while (st.step())
            list.push_back(JobBlobs{std::string(st.columnBytes(0)), std::string(st.columnBytes(1)),
                                    std::string(st.columnBytes(2))});
        return list;
    }

    std::vector<std::string> blobKeys() override
    {
        return column("select key_name from BlobModel");
    }

    void deleteBlob(const std::string& key) override { blobs_.remove(key); }

    void deleteDesign(const std::string& id) override
    {
        if (std::optional<records::Design> d = store::getByKeyName<records::Design>(db_, id))
            store::remove(db_, *d);
    }

private:
    std::vector<std::string> column(const char* sql)
    {
        std::vector<std::string> values;
        store::DbAccess access(db_);
        store::Statement st(access, sql);
        while (st.step())
            if (!st.columnIsNull(0))
                values.emplace_back(st.columnBytes(0));
        return values;
    }

    store::Database& db_;
    store::BlobStore& blobs_;
};

} // namespace

void extendedReorg(const web::Services& services)
{
    try {
        ServerSweepStore store(services.get<store::Database>(), services.get<store::BlobStore>());
        markAndSweep(store, SweepRules{}, log());
    } catch (const DeadlineExceededError&) {
        log().info("Deadline exceeded");
    } catch (const DatabaseTimeout&) {
        log().info("Deadline exceeded");
    } catch (const TransactionFailedError&) {
        log().info("Deadline exceeded");
    }
}

void reorganise(const web::Services& services)
{
    try {
        log().info("Starting reorg");
        jobs::JobStore& jobs = services.get<jobs::JobStore>();
        purgeDeletedJobs(jobs);
        retireOldJobs(jobs);
        purgeDeletedDesigns(services.get<store::Database>(), services.get<store::BlobStore>());
    } catch (const DeadlineExceededError&) {
        log().info("Deadline exceeded");
    } catch (const DatabaseTimeout&) {
        log().info("Deadline exceeded");
    } catch (const TransactionFailedError&) {
        log().info("Deadline exceeded");
    }
}

void ReorgHandler::get(const web::RouteArgs&)
{
    (void)service<base::Config>().text("server.producer"); // every task runs in this process
    service<web::TaskQueue>().add("/reorg2");
    log().debug("Reorg queued");
}

void Reorg2Handler::process()
{
    reorganise(services());
}

void registerReorg(base::Registry& registry)
{
    registry.addModule("reorg");
    registry.add<web::HandlerFactory>("reorg.ReorgHandler", web::handlerFactory<ReorgHandler>());
    registry.add<web::HandlerFactory>("reorg.Reorg2Handler", web::handlerFactory<Reorg2Handler>());
}

} // namespace dravo::ops
