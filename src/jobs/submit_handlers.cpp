#include "jobs/submit_handlers.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "jobs/job_record.h"
#include "jobs/job_rights.h"
#include "jobs/job_store.h"
#include "jobs/job_submission.h"
#include "net/http_server.h"
#include "web/request_handler.h"

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

/// Whether `text` may go into a header line as it stands.
bool fitsHeader(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace

bool SubmitJobHandler::verify()
{
    if (base::isRunId(request().get("runId"), service<base::Config>().runId()))
        return true;
    return ServiceRequest::verify();
}

base::Json SubmitJobHandler::process()
{
    if (grant)
        log().debug("Submission with the token of client {} for user {}", grant->clientId,
                    grant->user);
    const std::string redirect = request().get("redirect");
    if (!fitsHeader(redirect))
        throw web::HttpError(400, "redirect must be one line");

    Submission job;
    job.description = request().get("title");
    job.format = request().get("format");
    job.data = request().findBytes("data").value_or("");
    // A finished PDF without its PDF would be "Ready", or sent to a printer, with nothing in it.
    if (job.format == "pdf" && job.data->empty())
        throw web::HttpError(400, "A PDF job needs the PDF in data.");
    job.status = request().get("status", job_status::New);
    job.jobParms = request().get("jobParms");
    // The parameters are read whole where the job is produced: they keep a design's bounds.
    if (const std::optional<designs::DesignLimit> crossed =
            designs::designLimitCrossed(*job.jobParms)) {
        const bool values = *crossed == designs::DesignLimit::values;
        const std::string text = web::translated(
            services(), request(),
            values ? "The job's parameters hold more values than they may (at most %(limit)s)."
                   : "The job's parameters are larger than they may be (at most %(limit)s).");
        const std::string refusal =
            base::replaceAll(text, "%(limit)s",
                             values ? std::to_string(designs::kMaxDesignValues)
                                    : net::byteSize(designs::kMaxDesignBytes));
        if (request().get("output") != "json" &&
            request().headers().get("Accept", "").find("application/json") == std::string::npos)
            throw web::HttpError(413, refusal);
        response().setStatus(413);
        return base::JsonObject{{"error", refusal}};
    }
    job.owner = owner();
    if (std::optional<std::string> printer = request().find("printerId"))
        job.target = std::move(printer);
    else if (grant)
        job.target = grant->printerId;

    base::Json rsp;
    try {
        rsp = SubmitJob(service<base::Config>(), service<JobStore>(), job).toJson();
    } catch (const HandOverFailed& e) {
        // The job is stored: the client hears its id with the reason, and no redirect.
        log().error("Job {} was stored, but could not be handed on: {}", e.answer().id, e.what());
        response().setStatus(500);
        return e.toJson();
    }
    if (!redirect.empty())
        response().redirect(redirect);
    return rsp;
}

std::string SubmitJobHandler::owner()
{
    // A visitor's temporary identity has a token of its own, which acts for nobody else.
    if (grant && designs::isTmpIdentity(grant->user))
        return grant->user;
    std::optional<std::string> user = request().find("user");
    if (!user)
        return grant ? grant->user : "";
    // Putting a job on another user's list is for callers of this process and for Admins.
    if (grant && *user != grant->user && !tokenCaller(services(), *grant).admin)
        throw web::HttpError(403, "Only an Admin's token may submit a job for another user.");
    return *user;
}

std::string NewJobHandler::owner()
{
    std::string own = designs::forceIdentity(currentUser(), request(), response());
    const std::optional<std::string> named = request().find("owner");
    if (!named || *named == own)
        return own;
    if (!designs::isSignedInAdmin(services(), currentUser())) {
        BaseRequestHandler::prepare(); // the request's language, before the reason is translated
        throw web::HttpError(403, _("Only an Admin may store a job for another user."));
    }
    return *named;
}

bool NewJobHandler::prepare()
{
    const std::string design = config().text("sample.sampleDesign", "");
    if (design.empty()) {
        log().warning("No sample job stored: the setting sample.sampleDesign names no design");
        BaseRequestHandler::prepare(); // the request's language, before the reason is translated
        throw web::HttpError(409, _("No sample job can be made here: the setting "
                                    "sample.sampleDesign names no design. An administrator "
                                    "sets it to the id of the design of the sample job."));
    }
    JobQueue job = JobQueue::make();
    job.description = "Job";
    job.size = 0;
    job.status = std::string(job_status::New);
    job.owner = owner();
    job.format = design;
    service<JobStore>().storeJob(job);
    return false;
}

void InitHandler::get(const web::RouteArgs&)
{
    response().redirect("/");
}

void registerSubmitHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("jobqueue.SubmitJobHandler", handlerFactory<SubmitJobHandler>());
    registry.add<HandlerFactory>("jobqueue.NewJobHandler", handlerFactory<NewJobHandler>());
    registry.add<HandlerFactory>("jobqueue.InitHandler", handlerFactory<InitHandler>());
}

} // namespace dravo::jobs
