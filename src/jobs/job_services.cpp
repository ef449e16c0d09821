/*
 * Serves the web requests that report on, assign, delete and list jobs, and turns them into job
 * store calls. Reports and deletions pass through changeJobStatus, assignment calls
 * JobStore::update directly, and both end in the same stored and announced change. The two token
 * services turn away temporary identities first and then test rights job by job, while the other
 * report handler asks for an in-process request or the run id.
 */
#include "jobs/job_services.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "designs/identity.h"
#include "jobs/job_rights.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

/// A status report names the new status; an empty one would overwrite the job's.
std::string reportedStatus(const web::Request& request)
{
    std::string status = request.get("status");
    if (status.empty())
        throw web::HttpError(400, "The report names no status.");
    return status;
}

/// The refusal of a change to a job that a token may not change.
constexpr std::string_view kOthersJob =
    "Only an Admin's token may change a job that is not its user's or his group's and not "
    "queued for one of his printers.";

/// Temporary identities are handed out to any visitor, so their tokens may read lists but
/// never act for a print server.
void refuseTemporaryIdentity(const auth::TokenGrant& grant)
{
    if (designs::isTmpIdentity(grant.user))
        throw web::HttpError(403);
}

} // namespace

bool UpdJobHandler::prepare()
{
    // A request from inside this process needs no run id; the parameter is tested only for the
    // others.
    const bool trusted =
        request().inProcess() || base::isRunId(request().get("runId"), config().runId());
    if (!trusted) {
        log().warning("Status report for job {} from {} refused", request().get("id"),
                      request().remoteAddress());
        return false;
    }
    JobChange change;
    // An empty note overwrites nothing, but a move still drops the old one: a "Queued" job with a
    // note loses it when reported "Printed" without one, while another "Queued" report keeps it.
    change.note = request().get("note");
    changeJobStatus(service<JobStore>(), request().get("id"), reportedStatus(request()), change);
    return false;
}

base::Json UpdJobService::process()
{
    refuseTemporaryIdentity(*grant);
    const std::string id = request().get("id");
    const std::string status = reportedStatus(request());
    JobStore& jobs = service<JobStore>();
    // Loaded only for the rights test. An unknown id skips that test and falls through to
    // changeJobStatus, which looks the record up again in its own transaction, finds none and
    // changes nothing.
    const std::optional<JobQueue> job = store::getByKeyName<JobQueue>(jobs.database(), id);
    if (job && !mayChangeJob(jobs.database(), tokenCaller(services(), *grant), *job)) {
        log().warning("Status report for job {} with a token of {} refused: not a job of that user",
                      id, grant->user);
        // Thrown, the 403 would end process() before the reason could be returned.
        response().setStatus(403);
        return base::JsonObject{{"error", kOthersJob}};
    }
    changeJobStatus(jobs, id, status);
    return base::Json::object();
}

void AssignJobHandler::get(const web::RouteArgs&)
{
    throw web::HttpError(405);
}

void AssignJobHandler::post(const web::RouteArgs& args)
{
    begin(args);
    const std::string id = request().get("id");
    const std::string printer = request().get("printer");
    const auto assign = [&](JobQueue& job) {
        job.target = printer;
        // Queued again, a "Printed" job is delivered by the same update; one still "Creating"
        // keeps its status and only takes the new target.
        if (job.status && isIn(printableJobs, *job.status))
            job.status = std::string(job_status::Queued);
        // False would make update() store and deliver nothing, although the target had been set.
        return true;
    };
    // The assignment is stored before the job is handed to its printer: whatever the printer
    // says, the job stays assigned.
    try {
        service<JobStore>().update(id, std::nullopt, assign);
    } catch (const DeliveryWaits& waits) {
        // Waiting is no error to the client: the request ends normally with the job assigned.
        log().warning("Job {} assigned to printer {} waits for it: {}", id, printer, waits.what());
    } catch (const DeliveryRefused& refused) {
        log().warning("Job {} assigned to printer {} was refused there: {}", id, printer,
                      refused.what());
        // The reason goes in after the sentence is translated, since the lookup takes the fixed
        // text with its placeholder; the reason is translated on its own.
        throw web::HttpError(
            422,
            base::replaceAll(
                web::translated(services(), request(), "The printer refused the job: %(reason)s"),
                "%(reason)s", web::translated(services(), request(), refused.what())));
    }
}

base::Json DeleteJobsHandler::proc()
{
    // The inherited list decides which jobs can go; no further rights test is made in the loop.
    const base::Json list = JobList2Handler::proc();
    // Any other value, such as "1" or "True", leaves this false, and then every listed job is
    // deleted.
    const bool onlyPrinted = request().get("onlyPrinted", "false") == "true";
    JobStore& jobs = service<JobStore>();
    for (const base::Json& entry : list.at("jobs").items()) {
        if (onlyPrinted && !isIn(printedJobs, entry.get("status", "")))
            continue;
        changeJobStatus(jobs, entry.get("id", ""), job_status::Deleted);
    }
    return base::Json::object();
}

base::Json PrinterJobListHandler::process()
{
    refuseTemporaryIdentity(*grant);
    store::Database& db = service<store::Database>();
    const JobCaller caller = tokenCaller(services(), *grant);
    const std::string printer = request().get("id");
    base::Json list = base::Json::array();
    std::size_t withheld = 0;
    for (const JobQueue& job : store::Query<JobQueue>(db).filter("target =", printer)) {
        if (!job.status || !isIn(restartable, *job.status))
            continue;
        // A job's address hands out its PDF: only its print server, its owners and an Admin
        // see it.
        if (!mayChangeJob(db, caller, job)) {
            ++withheld;
            continue;
        }
        // Each entry has all four keys: a field the job lacks is null rather than missing.
        base::Json entry = base::Json::object();
        for (auto [name, value] :
             {std::pair{"id", &job.id}, std::pair{"href", &job.href},
              std::pair{"target", &job.target}, std::pair{"description", &job.description}})
            entry[name] = *value ? base::Json(**value) : base::Json();
        list.push(std::move(entry));
    }
    if (withheld != 0)
        log().warning("{} jobs of printer {} left out of the list for a token of {}: neither its "
                      "print server's, nor that user's or his groups'",
                      withheld, printer, grant->user);
    return list;
}

void registerJobServices(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    // The entries share one type, so the dotted name alone tells them apart.
    registry.add<HandlerFactory>("jobqueue.UpdJobHandler", handlerFactory<UpdJobHandler>());
    registry.add<HandlerFactory>("jobqueue.UpdJobService", handlerFactory<UpdJobService>());
    registry.add<HandlerFactory>("jobqueue.AssignJobHandler", handlerFactory<AssignJobHandler>());
    registry.add<HandlerFactory>("jobqueue.DeleteJobsHandler", handlerFactory<DeleteJobsHandler>());
    registry.add<HandlerFactory>("jobqueue.PrinterJobListHandler",
                                 handlerFactory<PrinterJobListHandler>());
}

} // namespace dravo::jobs
