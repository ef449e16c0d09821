#pragma once

#include "auth/service_request.h"
#include "jobs/job_list.h"
#include "web/base_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::jobs {

/// "/updjob?id=&status=&note=": a device of this process reports the progress of a job, and with
/// `note` why it waits or failed (`JobQueue::note`). Only
/// requests the application makes itself, or that carry the server's `runId`, are served:
/// anyone else could reprint or purge a job. Others get the same empty answer with nothing
/// changed. A report without `status` changes nothing and is answered 400.
class UpdJobHandler : public web::BaseRequestHandler {
protected:
    bool prepare() override;
};

/// "/updjobservice?id=&status=": a print server reports the progress of a job with a bearer
/// token, and is answered "{}". A token of a temporary identity is refused with 403, and so is
/// a token that may not change the job (`mayChangeJob`): then the answer is {"error": REASON}
/// and the job stays as it was. An id that names no job changes nothing and gets "{}".
class UpdJobService : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

/// POST "/assignJob" `id`, `printer`: sends a job to a printer. A produced job ("Downloading",
/// "Printed", "Printing", "Ready") is queued again; in any other state only the target changes.
/// The job is stored either way, so a queued job goes to its new printer. Other verbs get 405.
class AssignJobHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// "/deleteJobs": deletes the jobs the caller's job list shows (own and group jobs), or only
/// the printed ones when `onlyPrinted` is exactly "true". Each deletion is stored at once.
class DeleteJobsHandler : public JobList2Handler {
protected:
    base::Json proc() override;
};

/// "/printerJobList?id=": the jobs a restarting print server still owes printer `id`, in the
/// store's order, as `id`, `href`, `target`, `description`; only the jobs that the token may
/// change (`mayChangeJob`: the printer's print server, the job's owner and groups, an Admin)
/// are listed, and the others are left out. A token of a temporary identity is refused with 403.
class PrinterJobListHandler : public auth::ServiceRequest {
public:
    static constexpr const auto& restartable = RESTARTABLE_PRINTER;

protected:
    base::Json process() override;
};

/// Enters the status, assignment, deletion and print-server handlers under their dotted names.
void registerJobServices(base::Registry& registry);

} // namespace dravo::jobs
