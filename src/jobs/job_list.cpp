#include "jobs/job_list.h"

#include "auth/records.h"
#include "base/config.h"
#include "base/registry.h"
#include "base/text.h"
#include "designs/identity.h"
#include "jobs/job_note.h"
#include "records/groups.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/services.h"

#include <algorithm>

namespace dravo::jobs {

namespace {

/// The form encoding of one parameter value: unreserved bytes kept, a blank as "+", every
/// other byte as "%XX".
std::string formValue(std::string_view text)
{
    std::string encoded = base::percentEncode(text);
    std::string out;
    out.reserve(encoded.size());
    // A "%" of the text itself became "%25", so every "%20" left stands for a blank.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

base::Json optionalText(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

base::Json printerEntries(store::Database& db, const std::string& userId)
{
    base::Json list = base::Json::array();
    for (const records::Printer& printer : records::getUserPrinters(db, userId)) {
        base::Json entry = base::Json::object();
        entry["id"] = optionalText(printer.id);
        entry["name"] = optionalText(printer.name);
        list.push(std::move(entry));
    }
    return list;
}

void appendAll(base::Json& to, base::Json from)
{
    for (base::Json& item : from.items())
        to.push(std::move(item));
}

/// The page's values "forUser" and "forText" for a caller who may act for another user.
void setForUser(base::Json& values, store::Database& db, const std::string& forUser)
{
    values["forUser"] = forUser;
    if (auto user = store::getByKeyName<auth::User>(db, forUser))
        values["forText"] = " - " + user->email.value_or("");
}

} // namespace

std::string downloadLink(const JobQueue& job)
{
    if (!job.href || job.href->empty())
        return "";
    // The header is one line: a line break or other control character of the name would
    // have the download refused, so it stands as a blank.
    std::string description = job.description.value_or("");
    std::replace_if(
        description.begin(), description.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, ' ');
    const std::string disposition =
        isascii(description)
            ? "inline; filename=" + description + ".pdf"
            : "inline; filename*=UTF-8''" + base::percentEncode(description + ".pdf", "/");
    return *job.href + "?disposition=" + formValue(disposition);
}

void appendJobs(store::Database& db, store::BlobStore& blobs, const std::string& owner,
                base::Json& jobList)
{
    // Statuses sort bytewise: the store compares text as bytes.
    const std::vector<JobQueue> jobs = store::Query<JobQueue>(db)
                                           .filter("owner =", owner)
                                           .filter("status !=", job_status::Deleted)
                                           .order("status")
                                           .order("-timestamp")
                                           .all();
    for (const JobQueue& job : jobs) {
        base::Json entry = base::Json::object();
        entry["id"] = optionalText(job.id);
        entry["description"] = optionalText(job.description);
        entry["timestamp"] =
            job.timestamp ? base::Json(job.timestamp->toSecondsText()) : base::Json();
        entry["status"] = optionalText(job.status);
        entry["href"] = downloadLink(job);
        entry["size"] = job.size ? base::Json(*job.size) : base::Json();
        entry["preview"] = optionalText(job.preview);
        if (std::optional<std::string> note = readJobNote(blobs, job))
            entry["note"] = *note;
        jobList.push(std::move(entry));
    }
}

base::Json jobList(const web::Services& services, const JobCaller& caller,
                   const std::string& forUser)
{
    auto& db = services.get<store::Database>();
    const std::string listed = caller.admin && !forUser.empty() ? forUser : caller.userId;
    base::Json jobs = base::Json::array();
    auto& blobs = services.get<store::BlobStore>();
    appendJobs(db, blobs, listed, jobs);
    for (const std::string& group : records::getGroups(db, listed))
        appendJobs(db, blobs, group, jobs);

    base::Json answer = base::Json::object();
    answer["jobs"] = std::move(jobs);
    answer["token"] = getChannelName(services.get<base::Config>(), listed);
    answer["user"] = listed;
    base::Json printers = printerEntries(db, listed);
    if (listed != caller.userId)
        appendAll(printers, printerEntries(db, caller.userId));
    answer["printers"] = std::move(printers);
    return answer;
}

JobQueueHandler::JobQueueHandler()
{
    cacheable = false;
    templateName = "jobqueue.html";
}

bool JobQueueHandler::prepare()
{
    BaseRequestHandler::prepare();
    userId = designs::forceIdentity(currentUser(), request(), response());
    template_values["forUser"] = "";
    template_values["forText"] = "";
    const std::string forUser = request().get("forUser");
    if (!forUser.empty() && designs::isSignedInAdmin(services(), currentUser()))
        setForUser(template_values, service<store::Database>(), forUser);
    return true;
}

JobBaseHandler::JobBaseHandler()
{
    templateName = "jobbase.html";
}

void JobBaseHandler::get(const web::RouteArgs& args)
{
    begin(args);
    if (prepare())
        doGet();
}

base::Json JobListTokenHandler::proc()
{
    std::string userId = designs::forceIdentity(currentUser(), request(), response());
    const std::string forUser = request().get("forUser");
    if (!forUser.empty() && designs::isSignedInAdmin(services(), currentUser()))
        userId = forUser;
    base::Json answer = base::Json::object();
    answer["token"] = getChannelName(service<base::Config>(), userId);
    answer["user"] = userId;
    return answer;
}

JobCaller JobList2Handler::caller()
{
    return {designs::forceIdentity(currentUser(), request(), response()),
            designs::isSignedInAdmin(services(), currentUser())};
}

base::Json JobList2Handler::proc()
{
    return jobList(services(), caller(), request().get("forUser"));
}

base::Json JobList2Service::process()
{
    JobCaller caller = tokenCaller(services(), *grant);
    // A token that names no user lists for the visitor's temporary identity.
    if (caller.userId.empty())
        caller.userId = designs::forceIdentity(std::nullopt, request(), response());
    return jobList(services(), caller, request().get("forUser"));
}

void registerJobListHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("jobqueue.JobQueueHandler", handlerFactory<JobQueueHandler>());
    registry.add<HandlerFactory>("jobqueue.JobBaseHandler", handlerFactory<JobBaseHandler>());
    registry.add<HandlerFactory>("jobqueue.JobListTokenHandler",
                                 handlerFactory<JobListTokenHandler>());
    registry.add<HandlerFactory>("jobqueue.JobList2Handler", handlerFactory<JobList2Handler>());
    registry.add<HandlerFactory>("jobqueue.JobList2Service", handlerFactory<JobList2Service>());
}

} // namespace dravo::jobs
