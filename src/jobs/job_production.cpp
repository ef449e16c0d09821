#include "jobs/job_production.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "designs/identity.h"
#include "jobs/job_delivery.h"
#include "jobs/job_note.h"
#include "jobs/job_status.h"
#include "jobs/job_store.h"
#include "jobs/job_submission.h"
#include "label/description/design_fault.h"
#include "label/generator/parallel_label_generator.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/query.h"
#include "web/request_handler.h"
#include "web/validated_task_handler.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

/// A job that cannot be produced as it was given (no design named, parameters that are no JSON
/// object): the submitter's to mend, not a fault of the server.
class JobMistake : public base::ValueError {
public:
    using ValueError::ValueError;
};

/// True when `failure` is a `JobMistake`.
bool submittersMistake(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const JobMistake&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// What a person is told of one failure: the reason of a fault of the design as "/produceLabel"
/// tells it, else the failure's own message.
std::string failureReason(const std::exception& e)
{
    if (const auto* fault = dynamic_cast<const label::DesignFault*>(&e))
        return fault->report().text();
    const std::string_view message = e.what();
    return message.empty() ? "The job could not be produced." : std::string(message);
}

/// The report of a failure in words, one line a failure: its reason, then that of each failure
/// nested in it.
std::string failureText(std::exception_ptr failure)
{
    std::string text;
    while (failure) {
        std::exception_ptr cause;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            text += failureReason(e) + "\n";
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                cause = std::current_exception();
            }
        } catch (...) {
            text += "The job could not be produced.\n";
        }
        failure = cause;
    }
    return text;
}

/// The report of a production that the generator could not finish, in words: a fault of the
/// design as "/produceLabel" tells it, any other failure by its message, without the type name
/// that leads the generator's own text ("dravo::base::KeyError: ...").
std::string generatorReport(const label::ProduceResult& result)
{
    if (result.designFault)
        return result.designFault->text() + "\n";
    std::string text = result.pdf.value_or("");
    const std::size_t colon = text.find(": ");
    if (colon != std::string::npos) {
        const std::string_view lead = std::string_view(text).substr(0, colon);
        if (lead.find("::") != std::string_view::npos && lead.find(' ') == std::string_view::npos)
            text.erase(0, colon + 2);
    }
    if (text.empty())
        return "The label generator failed without a report\n";
    return text.ends_with('\n') ? text : text + "\n";
}

/// Keeps `text` as a new "text/plain" blob without a file name; its key, or "" when it could
/// not be written (logged), so that the job still reaches "Error". A full disk is raised: the
/// job's own write would find it full too.
std::string writeReport(store::BlobStore& blobs, const std::string& text)
{
    try {
        return createBlob(blobs, std::nullopt, "text/plain", text);
    } catch (const store::DiskFullError&) {
        throw;
    } catch (const std::exception&) {
        log().exception("Could not keep the production report");
        return {};
    }
}

/// True when `failure`, or a failure nested in it, is a write that found the disk full.
bool forWantOfSpace(std::exception_ptr failure)
{
    while (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const store::DiskFullError&) {
            return true;
        } catch (const std::exception& e) {
            failure = nullptr;
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                failure = std::current_exception();
            }
        } catch (...) {
            return false;
        }
    }
    return false;
}

/// Ends job `id` in "Error" with `report` as the text that `href` names. A job deleted in the
/// meantime stays deleted and its report goes again.
void failJob(JobStore& jobs, const std::string& id, const std::string& report)
{
    const std::string key = writeReport(jobs.blobs(), report);
    JobChange change;
    if (!key.empty()) {
        change.href = store::blobHref(key);
        change.storage = key;
    }
    const std::optional<JobQueue> stored = jobs.update(id, std::nullopt, [&](JobQueue& job) {
        if (job.is(job_status::Deleted))
            return false;
        job.status = std::string(job_status::Error);
        applyJobChange(job, change);
        return true;
    });
    if (!stored && !key.empty())
        jobs.blobs().remove(key);
}

/// The job's data as the generator takes it: the bytes of its data blob, or, for a job
/// submitted without data, the data file that the design names.
label::JobDataArg jobData(store::BlobStore& blobs, const JobQueue& job)
{
    if (!job.source || job.source->empty())
        return label::DesignDataFile{};
    std::optional<std::string> data = blobs.read(*job.source);
    if (!data)
        throw base::KeyError("The data " + *job.source + " of job " + job.id.value_or("") +
                             " is missing");
    return std::move(*data);
}

std::optional<base::JsonObject> jobParameters(const JobQueue& job)
{
    if (!job.jobParms || job.jobParms->empty())
        return std::nullopt;
    base::Json parms;
    try {
        parms = base::parseJson(*job.jobParms);
    } catch (const base::ParseError& e) {
        throw JobMistake("The parameters of job " + job.id.value_or("") +
                         " are no JSON: " + e.what());
    }
    if (parms.isNull())
        return std::nullopt;
    if (!parms.isObject())
        throw JobMistake("The parameters of job " + job.id.value_or("") + " are no JSON object");
    return parms.members();
}

/// Moves `job` on as its production leaves it: to where it goes, decided from the record as
/// it stands, with its PDF under `key`, its page count and `preview`. Gives where it goes.
Destination moveOn(JobQueue& job, const label::ProduceResult& result, const std::string& key,
                   const std::optional<std::string>& preview)
{
    Destination to = destinationOf(result.jobMeta, job);
    job.status = std::string(to.status);
    applyJobChange(job, JobChange{.href = store::blobHref(key),
                                  .storage = key,
                                  .size = result.pageCount,
                                  .preview = preview,
                                  .target = to.target});
    return to;
}

/// Charges the visitors' space, before the PDF is written, with what keeping the produced job
/// adds to what it counts for (`jobBytes`): the job as stored now, moved on, naming a new PDF
/// blob "label.pdf". `web::OutOfRoom` past the budget for a job of a temporary identity; an
/// empty charge for anybody else's job (`owner` is the owner the production claimed it for:
/// a user's job never passes to a visitor), and for one that is gone or deleted.
designs::VisitorSpace::Charge chargeOutput(JobStore& jobs, const std::string& id,
                                           const std::optional<std::string>& owner,
                                           const label::ProduceResult& result,
                                           const std::optional<std::string>& preview)
{
    if (!designs::isTmpIdentity(owner.value_or("")))
        return {};
    std::optional<JobQueue> job = store::getByKeyName<JobQueue>(jobs.database(), id);
    if (!job || job->is(job_status::Deleted) || !designs::isTmpIdentity(job->owner.value_or("")))
        return {};
    const std::int64_t before = jobBytes(jobs.blobs(), *job);
    // The PDF's key is made when it is written: a new one, of the same length, names no blob yet.
    moveOn(*job, result, base::uuid4(), preview);
    store::BlobInfo pdf;
    pdf.filename = "label.pdf";
    pdf.mime_type = "application/pdf";
    pdf.size = static_cast<std::int64_t>(result.pdf.value_or("").size());
    return jobs.prepay(*job->owner, jobBytes(jobs.blobs(), *job) +
                                        designs::VisitorSpace::blobBytes(pdf) - before);
}

/// The report of a visitor's job whose labels were not kept.
std::string outputRefused(std::size_t bytes)
{
    return "The job's labels (" + std::to_string(bytes) +
           " bytes) would pass the space the server keeps for visitors' designs and jobs; they "
           "were not kept. Sign in to produce the job.\n";
}

/// Keeps the PDF of the produced job `claimed` (as its claim read it) as a blob, whose key `key`
/// receives, and moves the job to where it goes, decided from the record as it stands when it
/// is written: a printer assigned during production is kept, and a job deleted meanwhile stays
/// deleted and keeps no PDF. The blob is written in the transaction of the record, so a failure
/// before the commit leaves neither. Storing a "Queued" job delivers it; a failure once the
/// record is written (delivery under way) is not repeated, so that no label prints twice. A
/// failure before the write is tried once more without the preview. A visitor's job is charged
/// to the visitors' space before its PDF is written: one whose PDF would pass it keeps none and
/// ends "Error" with the reason.
void finishJob(JobStore& jobs, const JobQueue& claimed, const label::ProduceResult& result,
               std::string& key)
{
    const std::string& id = *claimed.id;
    std::optional<std::string> preview;
    if (result.preview && !result.preview->empty())
        preview = result.preview->front();
    for (int attempt = 0;; ++attempt) {
        // Taken for each try: a write that failed has given its charge up.
        designs::VisitorSpace::Charge prepaid;
        try {
            prepaid = chargeOutput(jobs, id, claimed.owner, result, preview);
        } catch (const web::OutOfRoom&) {
            const std::size_t bytes = result.pdf.value_or("").size();
            // The visitor's to mend, not a fault of the server.
            log().warning("Job {} of a visitor ends \"Error\": its labels ({} bytes) would pass "
                          "web.maxVisitorBytes and were not kept",
                          id, bytes);
            failJob(jobs, id, outputRefused(bytes));
            return;
        }
        try {
            jobs.update(
                id, std::nullopt,
                [&](JobQueue& job) {
                    if (job.is(job_status::Deleted))
                        return false;
                    key = createBlob(jobs.blobs(), "label.pdf", "application/pdf", result.pdf);
                    const Destination to = moveOn(job, result, key, preview);
                    log().debug("changeJobStatus target={}", to.target.value_or(""));
                    return true;
                },
                &prepaid);
        } catch (...) {
            const std::optional<JobQueue> now = store::getByKeyName<JobQueue>(jobs.database(), id);
            const bool written = !now || (!key.empty() && now->storage == key);
            // Without a preview the record is smaller, but a full disk has no room for it either.
            if (written || attempt > 0 || !preview || forWantOfSpace(std::current_exception()))
                throw;
            log().exception("Storing produced job {} failed; once more without preview", id);
            key.clear(); // the blob went with the transaction
            preview.reset();
            continue;
        }
        return;
    }
}

/// True when `failure` is the generator's, because the server's stop has terminated it.
bool endedByStop(label::ParallelLabelGenerator& generator, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const label::WorkerError&) {
        return generator.terminated();
    } catch (...) {
        return false;
    }
}

/// The job's data as a claim read it, or the failure of reading it.
struct ClaimedData {
    label::JobDataArg data;
    std::exception_ptr failure;
};

/// Moves job `id` to "Creating" when `claim` takes it (a "Deleted" job never, as
/// `changeJobStatus` has it), and reads its data in the same transaction, so that the read
/// waits for no commit of its own. The job as stored, or nothing. A failure to read the data
/// is kept in `data`, and fails the production once the job is claimed.
std::optional<JobQueue> claimJob(JobStore& jobs, const std::string& id, ProductionClaim claim,
                                 ClaimedData& data)
{
    return jobs.update(id, std::nullopt, [&](JobQueue& job) {
        const bool takes = claim == ProductionClaim::Any
                               ? !job.is(job_status::Deleted)
                               : job.is(job_status::New) || job.is(job_status::Creating);
        if (!takes)
            return false;
        job.status = std::string(job_status::Creating);
        try {
            data.data = jobData(jobs.blobs(), job);
        } catch (...) {
            data.failure = std::current_exception();
        }
        return true;
    });
}

/// True when job `id` is stored with the PDF blob `key`, or when that cannot be told: the job
/// may then be on its way to its printer.
bool storedWith(JobStore& jobs, const std::string& id, const std::string& key) noexcept
{
    if (key.empty())
        return false;
    try {
        const std::optional<JobQueue> now = store::getByKeyName<JobQueue>(jobs.database(), id);
        return now && now->storage == key;
    } catch (const std::exception&) {
        return true;
    }
}

/// True when job `id`, stored with its PDF blob `key`, carries its printer's note: the printer
/// refused it and has decided whether it waits or has ended.
bool refusedByItsPrinter(JobStore& jobs, const std::string& id, const std::string& key) noexcept
{
    try {
        const std::optional<JobQueue> now = store::getByKeyName<JobQueue>(jobs.database(), id);
        return !key.empty() && now && now->storage == key && readJobNote(jobs.blobs(), *now);
    } catch (const std::exception&) {
        return false;
    }
}

/// Removes the PDF blob `key` of a production that waits for space, which no job names. On a
/// disk that is still full the removal may fail too; the blob then stays, unnamed.
void forgetPdf(JobStore& jobs, const std::string& id, const std::string& key) noexcept
{
    if (key.empty())
        return;
    try {
        jobs.blobs().remove(key);
    } catch (const std::exception& e) {
        log().debug("The PDF {} of job {} stays unnamed: {}", key, id, e.what());
    }
}

/// The production itself, once the job is "Creating"; `key` receives the key of the PDF blob
/// as soon as it is written.
void produceClaimed(JobStore& jobs, label::ParallelLabelGenerator& generator, const JobQueue& job,
                    ClaimedData& data, std::string& key)
{
    const std::string& id = *job.id;
    if (!job.format || job.format->empty())
        throw JobMistake("Job " + id + " names no design");
    if (data.failure)
        std::rethrow_exception(data.failure);
    label::ProduceArgs args;
    args.id = job.format;
    args.data = std::move(data.data);
    args.jobParms = jobParameters(job);
    args.previewSize = {pdf::PreviewSize{100, 100}};
    args.userId = job.owner;
    const label::ProduceResult result = generator.produce(args);

    if (result.pageCount != 0) {
        if (!result.pdf || result.pdf->empty()) {
            failJob(jobs, id, "The label generator gave an empty document\n");
            return;
        }
        finishJob(jobs, job, result, key);
        return;
    }
    log().debug("{}", result.pdf.value_or(""));
    failJob(jobs, id, generatorReport(result));
}

} // namespace

ProductionOutcome produceJob(JobStore& jobs, label::ParallelLabelGenerator& generator,
                             const std::string& id, ProductionClaim claim)
{
    if (id.empty())
        return ProductionOutcome::NotDue;
    // Two threads never produce one job at once: a job stored as "New" again while it is
    // produced, or taken up by the retry meanwhile, is left to the thread that has it.
    const JobClaims::Claim producing(jobs.productions(), id);
    if (!producing.held()) {
        log().debug("Job {} is being produced already", id);
        return ProductionOutcome::NotDue;
    }
    // Once the server's stop has ended the generator, a job not yet claimed keeps its status.
    if (generator.terminated())
        return ProductionOutcome::NotDue;
    std::optional<JobQueue> job;
    ClaimedData data;
    try {
        job = claimJob(jobs, id, claim, data);
    } catch (const store::DiskFullError&) {
        return ProductionOutcome::WaitsForSpace;
    }
    if (!job)
        return ProductionOutcome::NotDue;

    std::string key;
    try {
        produceClaimed(jobs, generator, *job, data, key);
        return ProductionOutcome::Finished;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (endedByStop(generator, failure)) {
            log().warning("Production of job {} was ended by the stop of the server", id);
            return ProductionOutcome::Interrupted;
        }
        // Once the job is stored with its PDF it is produced, and it may be on its way to the
        // printer: a failure of that delivery is no reason to produce it again.
        if (forWantOfSpace(failure) && !storedWith(jobs, id, key)) {
            forgetPdf(jobs, id, key);
            return ProductionOutcome::WaitsForSpace;
        }
        if (submittersMistake(failure)) {
            const std::string reason = failureText(failure);
            log().warning(
                "Job {} ends \"Error\": {}", id,
                std::string_view(reason).substr(0, std::min<std::size_t>(reason.find('\n'), 500)));
        } else {
            log().exception("ProduceHandler");
        }
        // Its printer's word stands: a job that waits keeps its PDF for the next try.
        if (refusedByItsPrinter(jobs, id, key))
            return ProductionOutcome::Finished;
        try {
            failJob(jobs, id, failureText(failure));
        } catch (const store::DiskFullError&) {
            // The failure is told once there is room to keep it, by producing the job again.
            return ProductionOutcome::WaitsForSpace;
        }
        return ProductionOutcome::Finished;
    }
}

void ProduceHandler::get(const web::RouteArgs& args)
{
    post(args);
}

void JobProduction::produce(const std::string& id) const
{
    try {
        const ProductionOutcome outcome = produceJob(jobs_, generator_, id, ProductionClaim::Any);
        if (outcome == ProductionOutcome::WaitsForSpace && !jobs_.waitForSpace(id))
            log().error("Production of job {} failed: the disk is full", id);
    } catch (...) {
        // The task thread must survive anything; the job keeps the status last stored.
        log().exception("ProduceHandler");
    }
}

void ProduceHandler::checkHead(const web::RouteArgs&)
{
    web::refuseWithoutRunId(services(), request());
}

void ProduceHandler::post(const web::RouteArgs&)
{
    // Asking again would produce (and print) a job once more, so only this process may.
    if (!base::isRunId(request().get("runId"), service<base::Config>().runId())) {
        log().info("ProduceHandler: request without the run id ignored");
        response().clear();
        return;
    }
    service<JobProduction>().produce(request().get("id"));
    response().clear();
}

void recoverJobs(JobStore& jobs)
{
    // Ids first: the changes below write the same table.
    std::vector<std::string> fresh;
    std::vector<std::string> interrupted;
    for (const JobQueue& job : store::Query<JobQueue>(jobs.database())) {
        if (job.is(job_status::New))
            fresh.push_back(job.id.value_or(""));
        else if (job.is(job_status::Creating))
            interrupted.push_back(job.id.value_or(""));
    }
    for (const std::string& id : fresh)
        jobs.queueProduction(id);
    for (const std::string& id : interrupted) {
        log().warning("Production of job {} was interrupted by a stop of the server", id);
        try {
            failJob(jobs, id,
                    "Production was interrupted: the server stopped before the job was "
                    "finished. Submit the job again.\n");
        } catch (const store::DiskFullError&) {
            // The server starts all the same; the next start tells it.
            log().warning("Job {} stays \"Creating\": the disk is full", id);
        }
    }
    if (!fresh.empty() || !interrupted.empty())
        log().info("Jobs after restart: {} queued for production, {} interrupted", fresh.size(),
                   interrupted.size());
}

} // namespace dravo::jobs
