#include "jobs/upload_pages.h"

#include "base/text.h"
#include "designs/identity.h"
#include "designs/upload_handlers.h"
#include "jobs/job_store.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::jobs {

namespace {

/// A new job of the upload pages: "New", so that storing it queues its production.
void storeNewJob(JobStore& jobs, const std::string& owner, const std::string& source,
                 const web::Request& request)
{
    JobQueue job = JobQueue::make();
    job.description = request.get("description");
    job.status = std::string(job_status::New);
    job.owner = owner;
    job.source = source;
    job.format = request.get("type");
    jobs.storeJob(job);
}

} // namespace

std::string formEncode(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '_' || c == '.' || c == '-' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
    return out;
}

bool JobHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const std::optional<std::string> forUser = request().find("forUser");
    template_values["forUser"] = forUser ? *forUser : userId.value_or("");
    return true;
}

void JobHandler::post(const web::RouteArgs& args)
{
    begin(args);
    std::string owner;
    const std::vector<store::BlobInfo> handed = handedOver("data");
    if (!handed.empty() || request().file("data")) {
        owner = request().get("owner");
        const std::optional<web::SignedInUser>& user = currentUser();
        const bool allowed = user && !user->id.empty() &&
                             (owner == user->id || designs::isSignedInAdmin(services(), user));
        if (allowed) {
            storeNewJob(service<JobStore>(), owner, *jobFile(), request());
        } else {
            // Nothing will name the file of a refused post.
            for (const store::BlobInfo& info : handed)
                service<store::BlobStore>().remove(info.key());
            owner.clear();
        }
    }
    response().redirect(siteOf(request().get("scheme")) +
                        "/jobqueue?forUser=" + base::percentEncode(owner));
}

std::optional<std::string> JobHandler::jobFile()
{
    if (const std::vector<store::BlobInfo> handed = handedOver("data"); !handed.empty())
        return handed.front().key();
    const web::UploadedFile* part = request().file("data");
    if (!part)
        return std::nullopt;
    // Written even when empty: an empty file is the job's data, not a want of data.
    return service<store::BlobStore>().add(
        part->data, part->contentType.empty() ? "application/octet-stream" : part->contentType,
        part->fileName);
}

std::string JobHandler::siteOf(const std::string& scheme)
{
    return !scheme.empty() && (scheme == request().origin() || scheme == siteAddress()) ? scheme
                                                                                        : "";
}

bool JobTargetHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    std::string forUser = userId.value_or("");
    if (const std::string asked = request().get("forUser");
        !asked.empty() && designs::isSignedInAdmin(services(), currentUser()))
        forUser = asked;
    response().setContentType("application/json");
    const std::string successPath =
        "/job?owner=" + formEncode(forUser) + "&scheme=" + formEncode(request().origin());
    if (designs::refuseLongSlot(services(), request(), response(), successPath, true))
        return false;
    const std::string target = service<store::BlobStore>().createUploadUrl(successPath);
    response().write(base::toJson(base::JsonObject{{"user", forUser}, {"target", target}}));
    return false;
}

bool PrintDataHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    store::Database& db = service<store::Database>();
    const bool hasDesign = store::Query<records::Design>(db)
                               .filter("owner =", *userId)
                               .filter("status =", std::string(records::design_status::Design))
                               .get()
                               .has_value();
    const std::string id = request().get("id");
    if (!hasDesign) {
        response().redirect("/createDesign?id=" + base::percentEncode(id));
        return false;
    }
    template_values["owner"] = *userId;
    template_values["id"] = id;
    const std::optional<records::Design> file = store::getByKeyName<records::Design>(db, id);
    template_values["blob"] = file && file->blobKey ? base::Json(*file->blobKey) : base::Json();
    return true;
}

void PrintDataHandler::post(const web::RouteArgs& args)
{
    begin(args);
    const std::string owner = request().get("owner");
    const std::optional<web::SignedInUser>& user = currentUser();
    if (user && !user->id.empty() && owner == user->id)
        storeNewJob(service<JobStore>(), owner, request().get("blob"), request());
    response().redirect("/jobqueue");
}

} // namespace dravo::jobs
