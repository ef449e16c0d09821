#pragma once

#include "auth/service_request.h"
#include "base/json.h"
#include "jobs/job_record.h"
#include "jobs/job_rights.h"
#include "web/json_request_handler.h"
#include "web/user_request_handler.h"

#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Registry;
}
namespace dravo::store {
class Database;
}

namespace dravo::jobs {

/// The download link of a job in the lists: its `href` with a "disposition" parameter that
/// names "DESCRIPTION.pdf" inline, or "" for a job without `href`. A description of plain
/// ASCII stands unquoted, any other is given in the extended form (RFC 5987). Control
/// characters of the description (line breaks, NUL, tabs) stand as blanks in the file name, so
/// that the header stays one line and the download is not refused.
std::string downloadLink(const JobQueue& job);

/// The jobs of `owner` that are not "Deleted", grouped by status text ascending, newest first
/// within one status, as list entries: "id", "description", "timestamp", "status", "href",
/// "size", "preview".
void appendJobs(store::Database& db, const std::string& owner, base::Json& jobList);

/// The job list answer for `caller`: "jobs" (the listed user's own, then group by group those
/// of the user's groups), "token" (the listed user's channel), "user" and "printers" (the listed
/// user's, then the caller's own when the caller lists another user; duplicates stay, as
/// `records::getUserPrinters` gives them).
/// `forUser` names the listed user when the caller is an Admin and it is not empty.
base::Json jobList(const web::Services& services, const JobCaller& caller,
                   const std::string& forUser);

/// "/jobqueue": the job list page of a signed-in user; an Admin may name another user in
/// "forUser". The page reads the list from "/joblist2" and follows the channel it names.
class JobQueueHandler : public web::UserRequestHandler {
public:
    JobQueueHandler();

protected:
    bool prepare() override;
};

/// "/jobbase": the same page open to every visitor, who acts under a temporary identity when
/// not signed in.
class JobBaseHandler : public JobQueueHandler {
public:
    JobBaseHandler();

protected:
    void get(const web::RouteArgs& args) override;
};

/// "/joblistToken": the channel name and id of the listed user alone.
class JobListTokenHandler : public web::JsonRequestHandler {
public:
    JobListTokenHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/joblist2": the job list answer of the request's identity (signed-in user, else the
/// temporary identity, made and set in its cookie when the visitor has none).
class JobList2Handler : public web::JsonRequestHandler {
public:
    JobList2Handler() { cacheable = false; }

protected:
    base::Json proc() override;
    /// The identity and Admin standing of this request, as `proc` lists for it.
    JobCaller caller();
};

/// "/joblist2service": the job list answer for the user of a bearer token.
class JobList2Service : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

/// Enters the job list handlers under their dotted names.
void registerJobListHandlers(base::Registry& registry);

} // namespace dravo::jobs
