#pragma once

#include "base/error.h"
#include "base/json.h"

#include <optional>
#include <string>

namespace dravo::base {
class Config;
}
namespace dravo::store {
class BlobStore;
}

namespace dravo::jobs {

class JobStore;

/// One job as a client hands it in. `format` names the design the data is merged into, or is
/// exactly "pdf" (case counts) for a finished PDF in `data`.
struct Submission {
    std::string description;
    std::optional<std::string> owner;
    std::optional<std::string> format;
    /// A printer id; a PDF job with a non-empty target is queued for it at once.
    std::optional<std::string> target;
    /// Handed to production unchanged.
    std::optional<std::string> jobParms;
    /// The job data as bytes, or the PDF; none or empty means no data.
    std::optional<std::string> data;
    /// The first status of a data job; a PDF job is "Ready" or "Queued" whatever it says.
    std::string status = "New";
};

/// What a client hears of a stored submission.
struct SubmissionAnswer {
    std::string id;
    /// The data's blob, or the PDF's; none for a data job without data.
    std::optional<std::string> blob;

    /// `id`, `blob` (null without one) and `result` "Success", in this order.
    base::Json toJson() const;
};

/// Raised when the job was stored but what follows its store failed at once: most often its
/// printer, which takes a "Queued" job on the storing thread (a local queue that refuses, a
/// printer of another computer, a PDF the printer cannot read). The job and its blob stay as
/// the failure left them, so that the client can follow the job by its id.
class HandOverFailed : public base::Error {
public:
    HandOverFailed(SubmissionAnswer answer, const std::string& reason);
    /// The stored job.
    const SubmissionAnswer& answer() const { return answer_; }
    /// `id`, `blob`, `result` "Error" and `error`, the reason, in this order.
    base::Json toJson() const;

private:
    SubmissionAnswer answer_;
};

/// Keeps the data as a blob and stores the job through the job store, which starts its
/// production ("New") or hands it to its printer ("Queued"). The record is stored once, after
/// its blob is written, so a stored job never names a blob that is not there. Any failure
/// (the blob, a PDF preview, the job's write) is raised and leaves no job and no blob of this
/// call behind; a failure after the job was written is raised as HandOverFailed.
SubmissionAnswer SubmitJob(const base::Config& config, JobStore& jobs, const Submission& job);

/// A new blob of that name and content type holding `data`, and its key; "" without data, and
/// then nothing is written. Error when the blob cannot be finished.
std::string createBlob(store::BlobStore& blobs, std::optional<std::string> name,
                       const std::string& mimeType, const std::optional<std::string>& data);

} // namespace dravo::jobs
