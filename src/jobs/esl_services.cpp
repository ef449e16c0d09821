/*
 * Answers three JSON requests about shelf-label jobs and registers their handlers by name. Two of
 * them read the job store and reduce each job to its id and href through one shared helper; the
 * third only derives a channel name from the token's user. Nothing here changes a job.
 */
#include "jobs/esl_services.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/registry.h"
#include "records/groups.h"
#include "store/database.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

// Both keys are present even when the job lacks a value, which then goes out as null.
base::Json idAndHref(const JobQueue& job)
{
    auto optionalText = [](const std::optional<std::string>& text) {
        return text ? base::Json(*text) : base::Json(nullptr);
    };
    return base::Json(
        base::JsonObject{{"id", optionalText(job.id)}, {"href", optionalText(job.href)}});
}

} // namespace

base::Json GetEslTokenHandler::process()
{
    const std::string& user = grant->user;
    return base::Json(
        base::JsonObject{{"id", user}, {"token", getChannelName(service<base::Config>(), user)}});
}

base::Json GetFirstESLHandler::proc()
{
    // Checked before the database is touched; the null answer stays distinct from the empty object
    // that means no job waits.
    if (!base::isRunId(request().get("runId"), service<base::Config>().runId()))
        return nullptr;
    store::Database& db = service<store::Database>();
    // The array's order is the priority: a later status is queried only when no job has an earlier
    // one.
    for (std::string_view status : RESTARTABLE_ESL) {
        std::optional<JobQueue> job =
            store::Query<JobQueue>(db).filter("status =", std::string(status)).get();
        if (job)
            return idAndHref(*job);
    }
    return base::Json::object();
}

base::Json EslJobListHandler::process()
{
    store::Database& db = service<store::Database>();
    base::JsonArray jobs;
    // Status is tested here, not in the query, so jobs without one are skipped.
    for (const std::string& owner : records::getGroups(db, grant->user, true))
        for (const JobQueue& job : store::Query<JobQueue>(db).filter("owner =", owner))
            if (job.status && isIn(restartable, *job.status))
                jobs.push_back(idAndHref(job));
    return base::Json(std::move(jobs));
}

void registerEslServices(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("jobqueue.GetEslTokenHandler",
                                 handlerFactory<GetEslTokenHandler>());
    registry.add<HandlerFactory>("jobqueue.GetFirstESLHandler",
                                 handlerFactory<GetFirstESLHandler>());
    registry.add<HandlerFactory>("jobqueue.EslJobListHandler", handlerFactory<EslJobListHandler>());
}

} // namespace dravo::jobs
