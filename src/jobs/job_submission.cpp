#include "jobs/job_submission.h"

#include "base/error.h"
#include "base/log.h"
#include "jobs/job_record.h"
#include "jobs/job_store.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/preview_pdf.h"
#include "store/blob_store.h"
#include "store/model.h"

#include <memory>

namespace dravo::jobs {

namespace {

/// Pages of the PDF, 0 when it cannot be read: a PDF that only the previewer accepts is still
/// a job.
std::int64_t pageCount(const std::shared_ptr<const std::string>& pdf)
{
    try {
        return pdf::PdfFileReader(pdf).getNumPages();
    } catch (...) {
        return 0;
    }
}

void fillPdfJob(const base::Config& config, store::BlobStore& blobs, const Submission& in,
                JobQueue& job, std::optional<std::string>& blob)
{
    if (!in.data)
        throw base::ValueError("a PDF job needs its PDF in data");
    blob = blobs.add(*in.data, "application/pdf", in.description + ".pdf");
    job.status =
        std::string(in.target && !in.target->empty() ? job_status::Queued : job_status::Ready);
    job.storage = blob;
    job.href = store::blobHref(*blob);
    auto pdf = std::make_shared<const std::string>(*in.data);
    job.size = pageCount(pdf);
    std::optional<pdf::PreviewList> previews = pdf::PreviewPdf(config, {.pdf = pdf});
    if (previews && !previews->empty() && previews->front() && !previews->front()->empty())
        job.preview = *previews->front();
}

/// Whether the job of a failed submission was written before the failure; nothing when that
/// cannot be told.
std::optional<bool> jobWritten(JobStore& jobs, const SubmissionAnswer& answer) noexcept
{
    try {
        return store::getByKeyName<JobQueue>(jobs.database(), answer.id).has_value();
    } catch (...) {
        base::logger("jobqueue").exception("Job {} of a failed submission not found", answer.id);
        return std::nullopt;
    }
}

/// Removes the blob of a submission whose job was not written. A blob that cannot be removed
/// stays, and the log says so.
void forgetBlob(JobStore& jobs, const SubmissionAnswer& answer) noexcept
{
    if (!answer.blob)
        return;
    try {
        jobs.blobs().remove(*answer.blob);
    } catch (...) {
        base::logger("jobqueue").exception("Blob {} of a failed submission kept", *answer.blob);
    }
}

std::string reasonOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

HandOverFailed::HandOverFailed(SubmissionAnswer answer, const std::string& reason)
    : base::Error(reason), answer_(std::move(answer))
{
}

base::Json HandOverFailed::toJson() const
{
    base::Json json = answer_.toJson();
    json["result"] = "Error";
    json["error"] = what();
    return json;
}

base::Json SubmissionAnswer::toJson() const
{
    base::Json answer = base::Json::object();
    answer["id"] = id;
    answer["blob"] = blob ? base::Json(*blob) : base::Json(nullptr);
    answer["result"] = "Success";
    return answer;
}

SubmissionAnswer SubmitJob(const base::Config& config, JobStore& jobs, const Submission& in)
{
    JobQueue job = JobQueue::make();
    job.description = in.description;
    job.size = 0;
    job.owner = in.owner;
    job.format = in.format;
    job.target = in.target;
    job.jobParms = in.jobParms;

    store::BlobStore& blobs = jobs.blobs();
    const bool pdf = in.format && *in.format == "pdf";
    if (!pdf)
        job.status = in.status;
    // A visitor's job is charged before its blob is written, so that a job past the visitors'
    // budget stores nothing; the rest (its keys, a PDF's preview) is charged with its record.
    store::BlobInfo data;
    if (in.data && (pdf || !in.data->empty())) {
        data.size = static_cast<std::int64_t>(in.data->size());
        data.mime_type = pdf ? "application/pdf" : "application/octet-stream";
        if (pdf)
            data.filename = in.description + ".pdf";
    }
    designs::VisitorSpace::Charge prepaid = jobs.prepay(
        in.owner.value_or(""), jobBytes(blobs, job) + designs::VisitorSpace::blobBytes(data));
    SubmissionAnswer answer{*job.id, std::nullopt};
    try {
        if (pdf) {
            fillPdfJob(config, blobs, in, job, answer.blob);
            jobs.storeJob(job, &prepaid);
        } else {
            // The data is written in the transaction of the job: one commit for both.
            jobs.update(
                *job.id, std::move(job),
                [&](JobQueue& stored) {
                    if (in.data && !in.data->empty())
                        answer.blob = blobs.add(*in.data);
                    stored.source = answer.blob;
                    return true;
                },
                &prepaid);
        }
    } catch (...) {
        const std::optional<bool> written = jobWritten(jobs, answer);
        if (written == false)
            forgetBlob(jobs, answer);
        if (written == true)
            throw HandOverFailed(answer, reasonOf(std::current_exception()));
        throw;
    }
    return answer;
}

std::string createBlob(store::BlobStore& blobs, std::optional<std::string> name,
                       const std::string& mimeType, const std::optional<std::string>& data)
{
    if (!data || data->empty())
        return "";
    return blobs.add(*data, mimeType, std::move(name));
}

} // namespace dravo::jobs
