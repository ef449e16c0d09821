#include "ops/reorg.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "jobs/job_record.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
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

} // namespace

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
    service<web::TaskQueue>().add("/reorg2", {}, "creation");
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
